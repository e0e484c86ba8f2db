// The lecture detail view: a playing video, a missing source (with and
// without an address, and while it downloads again), and the pipeline in
// each of its states with the consolidation choice. The pipeline runs for
// real in its controller against held fake services, so the panel shows
// what a run writes.

#include "FakePipelineServices.h"
#include "GalleryRegistry.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "library/Lecture.h"
#include "library/ProcessingState.h"
#include "platform/errors/ServiceError.h"
#include "platform/settings/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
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

enum class Pipeline { idle, running, failed, complete, completeModelDifferent, aborting, consolidating };

// Everything one picture needs; it lives as long as the view.
class DetailFixture : public QObject
{
public:
    explicit DetailFixture(const std::optional<QString>& mediaPath, const std::optional<QString>& address)
        : lecture(QStringLiteral("Lecture 12 – Heat Engines and the Second Law"), mediaPath, address)
        , pipeline(services)
    {
        services.selected = QStringLiteral("openai_whisper-base");
        services.modelsOnDisk = {QStringLiteral("openai_whisper-base"), QStringLiteral("openai_whisper-small")};
    }

    test::FakePipelineServices services;
    Lecture lecture;
    ProcessingState state;
    PipelineController pipeline;
};

LectureDetailView* makeView(DetailFixture* fixture)
{
    auto* view = new LectureDetailView(fixture->pipeline, fixture->services, fixture->state);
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
        view->setLecture(&lecture, std::nullopt);
        break;
    case Pipeline::running:
    case Pipeline::aborting:
        view->setLecture(&lecture, std::nullopt);
        fixture->pipeline.startPipeline(lecture, std::nullopt);
        view->setLecture(&lecture, std::nullopt);
        services->transcriptionCallbacks.onProgress(0.42);
        services->captureProgress(QStringLiteral("Scanning scenes"), 0.67);
        if (which == Pipeline::aborting) {
            // The run waits for the screenshot files, which do not watch the
            // stop: it is still unwinding when the picture is taken.
            services->transcription.succeed(QList<TranscriptSegment>{});
            services->capture.succeed(QList<CapturedScreenshot>{});
            QDeadlineTimer deadline(10000);
            while (!services->save.isOpen() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            fixture->pipeline.abortProcessing(lecture);
            // As the window shows it in the moment before the abort's status lands.
            lecture.setStatusRaw(QStringLiteral("transcribing"));
        }
        break;
    case Pipeline::consolidating:
        UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
        lecture.setConsolidationOverride(true);
        view->setLecture(&lecture, std::nullopt);
        fixture->pipeline.startPipeline(lecture, std::nullopt);
        view->setLecture(&lecture, std::nullopt);
        services->transcription.succeed(QList<TranscriptSegment>{});
        services->captureProgress(QStringLiteral("Scanning scenes"), 0.3);
        lecture.setStatusRaw(QStringLiteral("consolidating"));
        break;
    case Pipeline::failed:
        view->setLecture(&lecture, std::nullopt);
        fixture->pipeline.startPipeline(lecture, std::nullopt);
        view->setLecture(&lecture, std::nullopt);
        services->capture.fail(std::make_exception_ptr(Failure(QStringLiteral("The video track could not be read."))));
        services->transcription.succeed(QList<TranscriptSegment>{});
        break;
    case Pipeline::complete:
    case Pipeline::completeModelDifferent:
        lecture.setStatusRaw(QStringLiteral("complete"));
        lecture.setTranscriptData(QByteArray("[]"));
        lecture.setTranscribedWithModelID(QStringLiteral("openai_whisper-base"));
        lecture.setDesiredModelID(which == Pipeline::completeModelDifferent ? QStringLiteral("openai_whisper-small")
                                                                            : QStringLiteral("openai_whisper-base"));
        UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
        lecture.setConsolidationOverride(which == Pipeline::complete ? std::optional<bool>(true) : std::nullopt);
        view->setLecture(&lecture, std::nullopt);
        break;
    }
    return view;
}

bool playerReady(QWidget* widget)
{
    auto* view = static_cast<LectureDetailView*>(widget);
    return view->hasPlayer() && view->findChild<QWidget*>(QStringLiteral("playerArea"))->property("hasPicture").toBool();
}

QWidget* missingSource(const std::optional<QString>& address, bool redownloading)
{
    auto* fixture = new DetailFixture(QStringLiteral("/nonexistent/Lecture 12.mp4"), address);
    fixture->lecture.setStatusRaw(QStringLiteral("complete"));
    LectureDetailView* view = makeView(fixture);
    view->setLecture(&fixture->lecture, std::nullopt);
    if (redownloading)
        view->setRedownloadState(true, 0.38, QStringLiteral("38.0% of 120.50MiB at 2.31MiB/s"), std::nullopt);
    return view;
}

bool missingReady(QWidget* widget)
{
    return static_cast<LectureDetailView*>(widget)->isSourceVideoMissing();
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

const GalleryRegistrar playing({QStringLiteral("LectureDetailView"), QStringLiteral("playing"),
                                [] { return pipelineState(Pipeline::complete); }, playingReady, 820});
const GalleryRegistrar idle({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-idle"),
                             [] { return pipelineState(Pipeline::idle); }, playerReady, 820});
const GalleryRegistrar running({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-running"),
                                [] { return pipelineState(Pipeline::running); }, playerReady, 820});
const GalleryRegistrar consolidating({QStringLiteral("LectureDetailView"), QStringLiteral("pipeline-consolidating"),
                                      [] { return pipelineState(Pipeline::consolidating); }, playerReady, 820});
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
const GalleryRegistrar redownloading({QStringLiteral("LectureDetailView"), QStringLiteral("redownloading"),
                                      [] { return missingSource(QStringLiteral("https://www.youtube.com/watch?v=8aGhZQkoFbQ"), true); },
                                      missingReady, 820});

} // namespace
