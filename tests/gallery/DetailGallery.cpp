// The lecture detail view: a playing video, a missing source (with and
// without an address, and while it downloads again), and the pipeline in
// each of its states with the consolidation choice. The pipeline runs for
// real in its controller against held fake services, so the panel shows
// what a run writes.

#include "FakePipelineServices.h"
#include "GalleryRegistry.h"

#include "consolidation/ConsolidationService.h"
#include "detail/DelayedTooltip.h"
#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "platform/errors/ServiceError.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/BorderlessButton.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vellumark;
using namespace vellumark::gallery;

namespace {

// A short clip made once per gallery run: colour bars with a tone.
QString sampleClip()
{
    // The static folder lasts for the whole gallery run, so ffmpeg runs only on the first call;
    // execute blocks until it exits. The clip is 1280×720 at 25 fps with a 440 Hz tone, 6 seconds
    // long, and -shortest ends it with the shorter stream.
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Lecture 12 - Heat Engines.mp4"));
    if (!QFile::exists(path)) {
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "smptebars=size=1280x720:rate=25:duration=6", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=6", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                           "-shortest", path});
    }
    return path;
}

// A service error whose English and localized text are the same string, with a fixed domain and
// code; the failed picture uses it to fail the screenshot capture.
class Failure : public ServiceError
{
public:
    explicit Failure(QString text)
        : m_text(std::move(text))
    {
        setEnglishText(m_text);
    }
    QString domain() const override { return QStringLiteral("ScreenshotCapture"); }
    int code() const override { return 2; }
    QString localizedDescription() const override { return m_text; }

private:
    QString m_text;
};

// Seven states for pipelineState; complete and completeModelDifferent share one setup and differ
// in the wanted model and the consolidation override.
enum class Pipeline { idle, running, failed, complete, completeModelDifferent, aborting, consolidating };

// Everything one picture needs; it lives as long as the view.
class DetailFixture : public QObject
{
public:
    // Member order matters: services is built before pipeline, which is given it, and lecture also
    // exists before the controller is made. Being a QObject lets the fixture be parented to the
    // view and deleted with it.
    explicit DetailFixture(const std::optional<QString>& mediaPath, const std::optional<QString>& address)
        : lecture(QStringLiteral("Lecture 12 – Heat Engines and the Second Law"), mediaPath, address)
        , pipeline(services)
    {
        // The fake reports the base model as selected and two models on disk, so the model
        // pictures have entries to list.
        services.selected = QStringLiteral("openai_whisper-base");
        services.modelsOnDisk = {QStringLiteral("openai_whisper-base"), QStringLiteral("openai_whisper-small")};
        // The window shows the lecture.
        pipeline.states().show(lecture.id());
    }

    // Each fake call stays open until the gallery code settles it, through succeed, fail, or the
    // progress callbacks below.
    test::FakePipelineServices services;
    ConsolidationService consolidation{ConsolidationService::Start::idle};
    Lecture lecture;
    PipelineController pipeline;
};

// The fixture becomes a child of the view, so deleting the view deletes the lecture, the fake
// services and the controller it refers to.
LectureDetailView* makeView(DetailFixture* fixture)
{
    auto* view = new LectureDetailView(fixture->pipeline, fixture->services);
    view->setConsolidationService(&fixture->consolidation);
    fixture->setParent(view);
    view->resize(820, 900);
    return view;
}

QWidget* pipelineState(Pipeline which)
{
    auto* fixture = new DetailFixture(sampleClip(), std::nullopt);
    Lecture& lecture = fixture->lecture;
    LectureDetailView* view = makeView(fixture);
    auto* services = &fixture->services;
    switch (which) {
    case Pipeline::idle:
        view->setLecture(&lecture);
        break;
    case Pipeline::running:
    case Pipeline::aborting:
        // The lecture is given to the view before and again after the start, so the second call
        // sees a run already in progress.
        view->setLecture(&lecture);
        fixture->pipeline.startPipeline(lecture);
        view->setLecture(&lecture);
        // Progress is reported for both steps at once: transcription at 0.42, and the screenshot
        // step at 0.67 under the text "Scanning scenes".
        services->transcriptionCallbacks.onProgress(0.42);
        services->captureProgress(QStringLiteral("Scanning scenes"), 0.67);
        if (which == Pipeline::aborting) {
            // The run waits for the screenshot files, which do not watch the
            // stop: it is still unwinding when the picture is taken.
            services->transcription.succeed(QList<TranscriptSegment>{});
            // Both steps succeed with empty results, so the run moves on to saving, where the fake
            // save stays open.
            services->capture.succeed(QList<CapturedScreenshot>{});
            // processEvents in 20 ms slices lets the controller's queued steps run until it opens
            // the save; the 10-second deadline keeps a stuck run from hanging the gallery.
            QDeadlineTimer deadline(10000);
            while (!services->save.isOpen() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            fixture->pipeline.abortProcessing(lecture);
            // As the window shows it in the moment before the abort's status lands.
            lecture.setStatusRaw(QStringLiteral("transcribing"));
        }
        break;
    case Pipeline::consolidating:
        // Settings are shared by every picture in a run, so each factory sets the provider it
        // needs. The per-lecture override makes this run consolidate.
        UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
        lecture.setConsolidationOverride(true);
        view->setLecture(&lecture);
        fixture->pipeline.startPipeline(lecture);
        view->setLecture(&lecture);
        // Transcription finishes with no segments while the screenshot step is left at 0.3, and
        // the status is set by hand to consolidating.
        services->transcription.succeed(QList<TranscriptSegment>{});
        services->captureProgress(QStringLiteral("Scanning scenes"), 0.3);
        lecture.setStatusRaw(QStringLiteral("consolidating"));
        break;
    case Pipeline::failed:
        view->setLecture(&lecture);
        fixture->pipeline.startPipeline(lecture);
        view->setLecture(&lecture);
        // The screenshot step fails before transcription succeeds; the failed picture waits for
        // the resulting status before it is taken.
        services->capture.fail(std::make_exception_ptr(Failure(QStringLiteral("The video track could not be read."))));
        services->transcription.succeed(QList<TranscriptSegment>{});
        break;
    case Pipeline::complete:
    case Pipeline::completeModelDifferent:
        lecture.setStatusRaw(QStringLiteral("complete"));
        // An empty transcript is enough for the complete state; the pictures need no segments.
        lecture.setTranscriptData(QByteArray("[]"));
        lecture.setTranscribedWithModelID(QStringLiteral("openai_whisper-base"));
        // completeModelDifferent wants the small model while the lecture was transcribed with the
        // base model; complete wants the same model it used.
        lecture.setDesiredModelID(which == Pipeline::completeModelDifferent ? QStringLiteral("openai_whisper-small")
                                                                            : QStringLiteral("openai_whisper-base"));
        UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
        // complete turns consolidation on for this lecture; the other state leaves no override, so
        // the provider setting alone applies.
        lecture.setConsolidationOverride(which == Pipeline::complete ? std::optional<bool>(true) : std::nullopt);
        view->setLecture(&lecture);
        break;
    }
    return view;
}

// The model menus and their warnings, on a complete lecture.
enum class Models { claudeMenu, claudeNoKey, ollamaMenu, ollamaUnavailable, noSpeechModel, narrow };

// Every model picture starts from a complete lecture transcribed with the base model and
// consolidation turned on; the enum value changes only the provider, the key, the model list or
// the models on disk. narrow has the same setup as claudeMenu.
LectureDetailView* modelsState(Models which)
{
    auto* fixture = new DetailFixture(sampleClip(), std::nullopt);
    Lecture& lecture = fixture->lecture;
    LectureDetailView* view = makeView(fixture);
    lecture.setStatusRaw(QStringLiteral("complete"));
    lecture.setTranscriptData(QByteArray("[]"));
    lecture.setTranscribedWithModelID(QStringLiteral("openai_whisper-base"));
    // Removing the stored model before each picture keeps a value left by an earlier picture in
    // the same run from showing.
    UserDefaults::standard()->remove(QStringLiteral("consolidationClaudeModel"));
    UserDefaults::standard()->setValue(QStringLiteral("consolidationOllamaModel"), QStringLiteral("llama3.1:8b"));
    const bool ollama = which == Models::ollamaMenu || which == Models::ollamaUnavailable;
    UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"),
                                       ollama ? QStringLiteral("ollama") : QStringLiteral("claude"));
    lecture.setConsolidationOverride(true);
    // The API key is present in every state except claudeNoKey.
    fixture->consolidation.setHasClaudeAPIKey(which != Models::claudeNoKey);
    // Only ollamaMenu gets a list of three installed models; ollamaUnavailable gets none.
    if (which == Models::ollamaMenu)
        fixture->consolidation.setAvailableOllamaModels({QStringLiteral("llama3.1:8b"), QStringLiteral("mistral:7b"),
                                                         QStringLiteral("qwen2.5:14b")});
    if (which == Models::noSpeechModel)
        fixture->services.modelsOnDisk.clear();
    view->setLecture(&lecture);
    return view;
}

// A menu of the panel on its own, as it opens under its button: a copy over
// the same entries, which keeps the view (hidden) as long as it is shown.
QWidget* openMenu(Models which, const char* buttonName)
{
    LectureDetailView* view = modelsState(which);
    // The button is found by object name; addActions shares its QAction objects instead of copying
    // them, which is why the view is kept alive under the new menu.
    QMenu* menu = view->findChild<ui::BorderlessButton*>(QString::fromLatin1(buttonName))->menu();
    auto* shown = new QMenu;
    shown->addActions(menu->actions());
    view->setParent(shown);
    view->hide();
    return shown;
}

// The model picker's tooltip on its own (the gallery draws no windows over a view).
QWidget* modelTooltip()
{
    // The view is only a source for the tooltip's text and is deleted when the function returns.
    const std::unique_ptr<LectureDetailView> view(modelsState(Models::claudeMenu));
    const QString text =
        view->findChild<QWidget*>(QStringLiteral("transcriptionModelPicker"))->findChild<DelayedTooltip*>()->text();
    auto* control = new QWidget;
    auto* shown = new DelayedTooltip(control);
    // setParent with nullptr detaches the tooltip into a top-level widget of its own while keeping
    // its window flags. The placeholder control then becomes its hidden child, so the two are
    // freed together.
    shown->setParent(nullptr, shown->windowFlags());
    control->setParent(shown);
    control->hide();
    shown->setText(text);
    return shown;
}

bool playerReady(QWidget* widget)
{
    auto* view = static_cast<LectureDetailView*>(widget);
    // Ready once the view has a player and the player area's hasPicture property is true; the
    // property reads false until it is set.
    return view->hasPlayer() && view->findChild<QWidget*>(QStringLiteral("playerArea"))->property("hasPicture").toBool();
}

QWidget* missingSource(const std::optional<QString>& address, bool redownloading)
{
    // A path under /nonexistent cannot exist, so the view shows its missing-source state; the
    // address decides whether the lecture also has a web address.
    auto* fixture = new DetailFixture(QStringLiteral("/nonexistent/Lecture 12.mp4"), address);
    fixture->lecture.setStatusRaw(QStringLiteral("complete"));
    LectureDetailView* view = makeView(fixture);
    view->setLecture(&fixture->lecture);
    if (redownloading)
        view->setRedownloadState(true, 0.38, QStringLiteral("38.0% of 120.50MiB at 2.31MiB/s"), std::nullopt);
    return view;
}

bool missingReady(QWidget* widget)
{
    return static_cast<LectureDetailView*>(widget)->isSourceVideoMissing();
}

// A file no player reads, whose copy could not be made either: the line
// under the picture tells why, in the chosen language.
QWidget* cannotPlay(int width)
{
    // The file is rewritten on every call with 20000 bytes from a fixed formula, so each run
    // writes the same content.
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Lecture 12 - unreadable.mp4"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        QByteArray bytes(20000, '\0');
        for (int index = 0; index < bytes.size(); ++index)
            bytes[index] = char((index * 7919 + 13) % 251);
        file.write(bytes);
    }
    auto* fixture = new DetailFixture(path, std::nullopt);
    // The fake copier returns no copy, an error text and a damaged-or-not-convertible reason, so
    // the view has no playable file and must show why.
    fixture->services.copiesForPlayer = [](const QString&) {
        return PipelineServices::PlayableCopy{std::nullopt, QStringLiteral("ffmpeg exited 1"), PlayerRefusalReason::damagedOrNotConvertible};
    };
    LectureDetailView* view = makeView(fixture);
    view->resize(width, 900);
    view->setLecture(&fixture->lecture);
    return view;
}

bool refusalReady(QWidget* widget)
{
    auto* note = widget->findChild<QLabel*>(QStringLiteral("playerNote"));
    // Ready once the player note exists, is visible within the view, and has text.
    return note && note->isVisibleTo(widget) && !note->text().isEmpty();
}

// Starts playback once the player is there; ready when a frame of the
// playing video has been drawn.
bool playingReady(QWidget* widget)
{
    auto* view = static_cast<LectureDetailView*>(widget);
    QWidget* area = view->findChild<QWidget*>(QStringLiteral("playerArea"));
    if (!view->hasPlayer())
        return false;
    if (!area->property("clicked").toBool()) {
        area->setProperty("clicked", true);
        QTest::mouseClick(area, Qt::LeftButton);
        return false;
    }
    return area->property("hasPicture").toBool() && view->currentTimeSeconds() > 0.5;
}

// The same complete state as pipeline-complete, but ready only after playback has started.
const GalleryRegistrar playing({QStringLiteral("LectureDetailView"), QStringLiteral("playing"),
                                [] { return pipelineState(Pipeline::complete); }, playingReady, 820});
const GalleryRegistrar idle({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-idle"),
                             [] { return pipelineState(Pipeline::idle); }, playerReady, 820});
const GalleryRegistrar running({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-running"),
                                [] { return pipelineState(Pipeline::running); }, playerReady, 820});
const GalleryRegistrar consolidating({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-consolidating"),
                                      [] { return pipelineState(Pipeline::consolidating); }, playerReady, 820});
// Besides the player, this picture waits until the lecture's status reads failed, the status the
// failed capture leads to.
const GalleryRegistrar failed({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-failed"),
                               [] { return pipelineState(Pipeline::failed); },
                               [](QWidget* widget) {
                                   return playerReady(widget)
                                       && static_cast<LectureDetailView*>(widget)->lecture()->statusRaw()
                                       == QLatin1String("failed");
                               },
                               820});
const GalleryRegistrar complete({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-complete"),
                                 [] { return pipelineState(Pipeline::complete); }, playerReady, 820});
const GalleryRegistrar modelDifferent({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-complete-other-model"),
                                       [] { return pipelineState(Pipeline::completeModelDifferent); }, playerReady, 820});
const GalleryRegistrar aborting({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-aborting"),
                                 [] { return pipelineState(Pipeline::aborting); }, playerReady, 820});
const GalleryRegistrar missingWithAddress({QStringLiteral("LectureDetailView"), QStringLiteral("missing-source"),
                                           [] { return missingSource(QStringLiteral("https://www.youtube.com/watch?v=8aGhZQkoFbQ"), false); },
                                           missingReady, 820});
const GalleryRegistrar missingWithoutAddress({QStringLiteral("LectureDetailView"), QStringLiteral("missing-file"),
                                              [] { return missingSource(std::nullopt, false); }, missingReady, 820});
// The number passed to cannotPlay matches the trailing number, so the note is shown at 820 and at
// 560 wide.
const GalleryRegistrar refused({QStringLiteral("LectureDetailView"), QStringLiteral("cannot-play"), [] { return cannotPlay(820); }, refusalReady, 820});
const GalleryRegistrar refusedNarrow({QStringLiteral("LectureDetailView"), QStringLiteral("cannot-play-narrow"), [] { return cannotPlay(560); },
                                      refusalReady, 560});
const GalleryRegistrar redownloading({QStringLiteral("LectureDetailView"), QStringLiteral("redownloading"),
                                      [] { return missingSource(QStringLiteral("https://www.youtube.com/watch?v=8aGhZQkoFbQ"), true); },
                                      missingReady, 820});

} // namespace

namespace {

bool menuReady(QWidget* widget)
{
    // A menu is ready once it holds at least one action.
    return !static_cast<QMenu*>(widget)->actions().isEmpty();
}

const GalleryRegistrar claudeMenu({QStringLiteral("LectureDetailView"), QStringLiteral("consolidation-claude"),
                                   [] { return modelsState(Models::claudeMenu); }, playerReady, 820});
const GalleryRegistrar claudeNoKey({QStringLiteral("LectureDetailView"), QStringLiteral("consolidation-claude-no-key"),
                                    [] { return modelsState(Models::claudeNoKey); }, playerReady, 820});
const GalleryRegistrar ollamaMenu({QStringLiteral("LectureDetailView"), QStringLiteral("consolidation-ollama"),
                                   [] { return modelsState(Models::ollamaMenu); }, playerReady, 820});
const GalleryRegistrar ollamaUnavailable({QStringLiteral("LectureDetailView"), QStringLiteral("consolidation-ollama-unavailable"),
                                          [] { return modelsState(Models::ollamaUnavailable); }, playerReady, 820});
const GalleryRegistrar noSpeechModel({QStringLiteral("LectureDetailView"), QStringLiteral("no-speech-model"),
                                      [] { return modelsState(Models::noSpeechModel); }, playerReady, 820});
// The same state as the first consolidation picture; only the trailing number, 440, differs.
const GalleryRegistrar narrow({QStringLiteral("LectureDetailView"), QStringLiteral("narrow-pane"),
                               [] { return modelsState(Models::narrow); }, playerReady, 440});
// The menu pictures and the tooltip picture are registered without a trailing number, and the
// tooltip also without a readiness check.
const GalleryRegistrar speechMenuOpen({QStringLiteral("LectureDetailView"), QStringLiteral("speech-model-menu"),
                                       [] { return openMenu(Models::claudeMenu, "modelMenuButton"); }, menuReady});
const GalleryRegistrar claudeMenuOpen({QStringLiteral("LectureDetailView"), QStringLiteral("claude-model-menu"),
                                       [] { return openMenu(Models::claudeMenu, "claudeMenuButton"); }, menuReady});
const GalleryRegistrar ollamaMenuOpen({QStringLiteral("LectureDetailView"), QStringLiteral("ollama-model-menu"),
                                       [] { return openMenu(Models::ollamaMenu, "ollamaMenuButton"); }, menuReady});
const GalleryRegistrar tooltip({QStringLiteral("LectureDetailView"), QStringLiteral("model-tooltip"), modelTooltip});

} // namespace
