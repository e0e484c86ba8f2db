// The detail view's widget: its buttons start the controller's actions, the
// Alt key adds the reprocess button, the consolidation choice writes the
// lecture and asks before dropping notes, the model menus and their warning
// buttons, the delayed tooltips, the action row in a narrow pane, and a
// missing file offers the download again.

#include "FakePipelineServices.h"
#include "TestHttpServer.h"

#include "consolidation/ConsolidationService.h"
#include "detail/DelayedTooltip.h"

#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "detail/PipelineRun.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "platform/settings/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/BorderlessButton.h"
#include "platform/ui/KitColors.h"
#include "library/LocalizationManager.h"

#include "TestPrinters.h"
#include "EnglishAfterwards.h"
#include "WaitUntil.h"
#include "Widgets.h"
#include "RecordingAlerts.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QSlider>
#include <QMediaPlayer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace vellumark;
using namespace vellumark::test;
using Action = PipelinePresentation::Action;

namespace {

// A 3-second video, green until 0.5 s, red until 2.5 s, blue to the end;
// an empty path when ffmpeg failed.
QString colourVideo(const QTemporaryDir& folder)
{
    const QString video = folder.filePath(QStringLiteral("colours.mp4"));
    const int exitCode = QProcess::execute(QStringLiteral("ffmpeg"),
                                           {"-y", "-hide_banner", "-loglevel", "error",
                                            "-f", "lavfi", "-i", "color=c=green:s=160x90:r=10:d=0.5",
                                            "-f", "lavfi", "-i", "color=c=red:s=160x90:r=10:d=2",
                                            "-f", "lavfi", "-i", "color=c=blue:s=160x90:r=10:d=0.5",
                                            "-filter_complex", "[0][1][2]concat=n=3:v=1:a=0",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "5", video});
    return exitCode == 0 ? video : QString();
}

class LectureDetailViewTest : public ::testing::Test
{
protected:
    LectureDetailViewTest()
        : lecture(QStringLiteral("Optics"), QStringLiteral("/nonexistent/optics.mp4"),
                  QStringLiteral("https://example.org/watch?v=1"))
        , pipeline(services)
        , view(pipeline, services)
    {
    }

    // Shows the lecture as the window does: its live state, then the view.
    void show(Lecture& shown)
    {
        pipeline.states().show(shown.id());
        view.setLecture(&shown, std::nullopt);
    }
    // The action row's button, while it is in the row.
    QPushButton* button(Action action)
    {
        auto* found = view.findChild<QPushButton*>(QStringLiteral("action%1").arg(int(action)));
        return found && !found->isHidden() ? found : nullptr;
    }
    ui::BorderlessButton* control(const char* name)
    {
        return requireChild<ui::BorderlessButton>(view, QString::fromLatin1(name));
    }
    static QStringList entries(ui::BorderlessButton* menuButton)
    {
        QStringList texts;
        for (QAction* action : menuButton->menu()->actions())
            texts.append(action->text() + (action->icon().isNull() ? QString() : QStringLiteral(" ✓")));
        return texts;
    }
    static void choose(ui::BorderlessButton* menuButton, const QString& text)
    {
        for (QAction* action : menuButton->menu()->actions()) {
            if (action->text() == text)
                action->trigger();
        }
    }

    RecordingAlerts alerts;
    FakePipelineServices services;
    Lecture lecture;
    PipelineController pipeline;
    ProcessingState& state = pipeline.states().shown();
    LectureDetailView view;
};

} // namespace

TEST_F(LectureDetailViewTest, StartAndAbortFromTheActionRow)
{
    show(lecture);
    ASSERT_NE(button(Action::beginProcessing), nullptr);
    QTest::mouseClick(button(Action::beginProcessing), Qt::LeftButton);
    EXPECT_TRUE(pipeline.isActive(lecture.id()));
    EXPECT_EQ(state.messages().last().text, QStringLiteral("Starting transcription and screenshot capture…"))
        << "the window's state follows the run";
    ASSERT_NE(button(Action::abortProcessing), nullptr);
    EXPECT_EQ(button(Action::beginProcessing), nullptr);
    EXPECT_FALSE(requireChild<QPushButton>(view, QStringLiteral("addToTranscriptButton"))->isEnabled())
        << "no frame is added while the run writes the screenshots";

    QTest::mouseClick(button(Action::abortProcessing), Qt::LeftButton);
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("pending"));
    ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(lecture.id()); }));
    ASSERT_TRUE(waitUntil([&] { return button(Action::beginProcessing) != nullptr; }));
}

TEST_F(LectureDetailViewTest, TheAltKeyAddsReprocessToACompleteLectureOnly)
{
    show(lecture);
    view.show();
    QTest::keyPress(&view, Qt::Key_Alt, Qt::AltModifier);
    EXPECT_EQ(button(Action::reprocess), nullptr) << "a pending lecture keeps its one button";
    lecture.setStatusRaw(QStringLiteral("complete"));
    EXPECT_NE(button(Action::reprocess), nullptr);
    QTest::keyRelease(&view, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(button(Action::reprocess), nullptr);
}

TEST_F(LectureDetailViewTest, ChoosingOffAsksBeforeTheNotesLeaveThePage)
{
    lecture.setStatusRaw(QStringLiteral("complete"));
    lecture.setConsolidatedData(QByteArray("# Notes"));
    lecture.setTranscriptData(QByteArray("[]"));
    QImage frame(16, 9, QImage::Format_RGB32);
    frame.fill(Qt::gray);
    services.saved.screenshots = {CapturedScreenshot{QUuid::createUuid(), frame, frame, 3.0}};
    show(lecture);
    auto* picker = view.findChild<QWidget*>(QStringLiteral("consolidationPicker"));
    ASSERT_NE(picker, nullptr);

    QMetaObject::invokeMethod(picker, "currentIndexChanged", Q_ARG(int, 1));
    EXPECT_EQ(lecture.consolidationOverride(), true);
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationProvider")).toString(),
              QStringLiteral("claude"));
    EXPECT_TRUE(alerts.alerts.isEmpty());

    QMetaObject::invokeMethod(picker, "currentIndexChanged", Q_ARG(int, 0));
    EXPECT_EQ(lecture.consolidationOverride(), false);
    ASSERT_EQ(alerts.alerts.size(), 1);
    EXPECT_EQ(alerts.alerts.first().title, QStringLiteral("Remove Consolidated Notes?"));
    alerts.choice(1); // "Keep Notes"
    EXPECT_EQ(lecture.consolidatedData(), QByteArray("# Notes"));

    QMetaObject::invokeMethod(picker, "currentIndexChanged", Q_ARG(int, 0));
    alerts.choice(0); // "Remove from HTML"
    EXPECT_EQ(lecture.consolidatedData(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); })) << "the page is written again";
    EXPECT_EQ(services.lastExport.notes, std::nullopt);
}

TEST_F(LectureDetailViewTest, AReprocessWaitsForThePlayableCopyThatReplacesTheFile)
{
    QTemporaryDir folder;
    const QString webm = folder.filePath(QStringLiteral("talk.webm"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"),
                                {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "testsrc2=size=160x90:rate=10:duration=2", "-c:v", "libvpx-vp9", webm}),
              0);
    const QString copy = folder.filePath(QStringLiteral("talk_h264.mp4"));
    Lecture talk(QStringLiteral("Talk"), webm, std::nullopt);
    show(talk);
    view.requestReprocess();
    ASSERT_TRUE(waitUntil([&] { return services.playableCopy.isOpen(); }));
    EXPECT_TRUE(view.isTranscodingForPlayer());
    QCoreApplication::processEvents();
    EXPECT_FALSE(services.transcription.wasCalled()) << "the run waits for the copy";

    QFile::copy(webm, copy);
    services.playableCopy.succeed(copy);
    ASSERT_TRUE(waitUntil([&] { return services.transcription.wasCalled(); }));
    EXPECT_EQ(talk.localFilePath(), copy);
    EXPECT_FALSE(view.isTranscodingForPlayer());
    EXPECT_TRUE(view.hasPlayer());
    pipeline.abortProcessing(talk);
    ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(talk.id()); }));
}

TEST_F(LectureDetailViewTest, ThePictureIsTheFrameAtThePlayersPosition)
{
    // The title frame, taken at 1 s, is red, so a picture that stays on it
    // is told apart from the frame at the player's position.
    QTemporaryDir folder;
    const QString video = colourVideo(folder);
    ASSERT_FALSE(video.isEmpty());
    Lecture colours(QStringLiteral("Colours"), video, std::nullopt);
    show(colours);
    view.resize(640, 900);
    view.show();
    auto* area = requireChild<QWidget>(view, QStringLiteral("playerArea"));
    const auto shown = [area] {
        const QImage picture = area->grab().toImage();
        const QColor colour = picture.pixelColor(picture.rect().center());
        if (colour.green() > 2 * std::max(colour.red(), colour.blue()))
            return QStringLiteral("green");
        if (colour.red() > 2 * std::max(colour.green(), colour.blue()))
            return QStringLiteral("red");
        if (colour.blue() > 2 * std::max(colour.red(), colour.green()))
            return QStringLiteral("blue");
        return colour.name();
    };
    ASSERT_TRUE(waitUntil([&] { return view.hasPlayer(); }));
    EXPECT_TRUE(waitUntil([&] { return shown() == QStringLiteral("green"); }))
        << "a new player shows its frame at 0:00; shown: " << shown().toStdString();

    // The player follows the transcription while it runs.
    QTest::mouseClick(button(Action::beginProcessing), Qt::LeftButton);
    ASSERT_TRUE(services.transcription.isOpen());
    services.transcriptionCallbacks.onTime(2.7);
    EXPECT_TRUE(waitUntil([&] { return shown() == QStringLiteral("blue"); }))
        << "a seek shows the frame it reached; shown: " << shown().toStdString();
    pipeline.abortProcessing(colours);
    ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(colours.id()); }));

    // Played to its end, the player rewinds and shows the frame at 0:00 again.
    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return shown() == QStringLiteral("green"); }))
        << "after the end; shown: " << shown().toStdString();
}

TEST_F(LectureDetailViewTest, AStepOfTheScrubSliderWithoutADragMovesThePlayer)
{
    QTemporaryDir folder;
    const QString video = colourVideo(folder);
    ASSERT_FALSE(video.isEmpty());
    Lecture colours(QStringLiteral("Colours"), video, std::nullopt);
    show(colours);
    view.resize(640, 900);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.hasPlayer(); }));
    auto* slider = requireChild<QSlider>(view, QStringLiteral("scrubSlider"));
    auto* player = view.findChild<QMediaPlayer*>();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(waitUntil([&] { return player->duration() > 0; }));

    const struct
    {
        const char* step;
        std::function<void()> take;
        int tenths;
    } steps[] = {
        {"a click on the track right of the handle",
         [&] { QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 4, slider->height() / 2)); }, 10},
        {"the Page Up key", [&] { QTest::keyClick(slider, Qt::Key_PageUp); }, 20},
        {"the Left key", [&] { QTest::keyClick(slider, Qt::Key_Left); }, 19},
    };
    for (const auto& step : steps) {
        step.take();
        // A seek takes its time on a busy machine; once the player is there,
        // position reports (every 0.1 s) leave the slider where the step put it.
        EXPECT_TRUE(waitUntil([&] { return std::abs(player->position() - step.tenths * 100) <= 150; }, 10000))
            << step.step << ": the player is at " << player->position() << " ms";
        QTest::qWait(400);
        EXPECT_EQ(slider->value(), step.tenths) << step.step;
    }
}

TEST_F(LectureDetailViewTest, AMissingFileOffersTheDownloadAgain)
{
    QStringList requests;
    QObject::connect(&view, &LectureDetailView::redownloadRequested,
                     [&](Lecture*, const QString& address) { requests.append(address); });
    show(lecture);
    ASSERT_TRUE(waitUntil([&] { return view.isSourceVideoMissing(); }));
    EXPECT_FALSE(view.hasPlayer());
    auto* redownload = view.findChild<QPushButton*>(QStringLiteral("redownloadButton"));
    ASSERT_NE(redownload, nullptr);
    QTest::mouseClick(redownload, Qt::LeftButton);
    EXPECT_EQ(requests, QStringList{QStringLiteral("https://example.org/watch?v=1")});
}

TEST_F(LectureDetailViewTest, TheMissingFilesNoteShowsWholeAndTheButtonKeepsItsContrast)
{
    // Under the centred button the note wraps at 260 pixels or less; German
    // needs three lines there. The view is built in German, as after a start
    // in German, and then follows two changes of the language.
    EnglishAfterwards english;
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::german);
    LectureDetailView built(pipeline, services);
    pipeline.states().show(lecture.id());
    built.setLecture(&lecture, std::nullopt);
    built.resize(820, built.sizeHint().height());
    built.show();
    ASSERT_TRUE(waitUntil([&] { return built.isSourceVideoMissing(); }));
    auto* redownload = requireChild<QPushButton>(built, QStringLiteral("redownloadButton"));
    // The button's white text and symbol on its face as painted.
    const QImage face = redownload->grab().toImage();
    const QColor painted = face.pixelColor(4, face.height() / 2);
    const QColor text = ui::KitColors::composited(QColor(255, 255, 255, 191), painted);
    EXPECT_GE(ui::KitColors::contrastRatio(text, painted), 3.0) << painted.name().toStdString();
    for (const auto language : {LocalizationManager::Language::german, LocalizationManager::Language::english,
                                LocalizationManager::Language::french}) {
        LocalizationManager::shared().setCurrentLanguage(language);
        // The file check runs beside the interface; a cut note stays cut
        // however long one waits.
        QLabel* note = nullptr;
        const auto noteShownWhole = [&] {
            note = nullptr;
            for (QLabel* label : built.findChildren<QLabel*>())
                if (label->isVisible() && label->text() == localized(QStringLiteral("detail.source.preserved")))
                    note = label;
            return note != nullptr && note->height() >= note->heightForWidth(note->width());
        };
        const bool whole = waitUntil(noteShownWhole, 10000);
        ASSERT_NE(note, nullptr) << int(language);
        EXPECT_TRUE(whole) << note->height() << " < " << note->heightForWidth(note->width()) << ": "
                           << note->text().toStdString();
        EXPECT_LE(note->width(), 260) << int(language);
    }
}

TEST_F(LectureDetailViewTest, TheModelMenuOffersTheDownloadedModelsAndWritesOnlyTheLecturesChoice)
{
    services.modelsOnDisk = {QStringLiteral("openai_whisper-base"), QStringLiteral("openai_whisper-small")};
    show(lecture);
    ui::BorderlessButton* menu = control("modelMenuButton");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(waitUntil([&] { return menu->menu()->actions().size() == 2; }));
    EXPECT_EQ(menu->text(), QStringLiteral("Base"));
    EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("Base ✓"), QStringLiteral("openai_whisper-small")}))
        << "without a choice of its own the lecture follows the speech settings";

    choose(menu, QStringLiteral("openai_whisper-small"));
    EXPECT_EQ(lecture.desiredModelID(), QStringLiteral("openai_whisper-small"));
    EXPECT_EQ(services.selected, QStringLiteral("openai_whisper-base"));
    EXPECT_EQ(menu->text(), QStringLiteral("openai_whisper-small"));
    EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("Base"), QStringLiteral("openai_whisper-small ✓")}));

    lecture.setStatusRaw(QStringLiteral("transcribing"));
    EXPECT_FALSE(menu->isEnabled()) << "the model of a running transcription stays";
    lecture.setStatusRaw(QStringLiteral("failed"));
    EXPECT_TRUE(menu->isEnabled());
}

TEST_F(LectureDetailViewTest, WithoutADownloadedModelTheWarningOpensTheSettings)
{
    services.modelsOnDisk = {};
    QSignalSpy settings(&view, &LectureDetailView::settingsRequested);
    show(lecture);
    view.show();
    ui::BorderlessButton* warning = control("noModelButton");
    ASSERT_NE(warning, nullptr);
    ASSERT_TRUE(waitUntil([&] { return warning->isVisible(); }));
    EXPECT_FALSE(control("modelMenuButton")->isVisible());
    EXPECT_FALSE(warning->toolTip().isEmpty());
    lecture.setStatusRaw(QStringLiteral("transcribing"));
    EXPECT_TRUE(warning->isEnabled()) << "the way to a model is never closed";
    QTest::mouseClick(warning, Qt::LeftButton);
    EXPECT_EQ(settings.size(), 1);
}

TEST_F(LectureDetailViewTest, ClaudeNeedsAKeyAndItsMenuWritesTheSharedModelSetting)
{
    ConsolidationService consolidation(ConsolidationService::Start::idle);
    view.setConsolidationService(&consolidation);
    UserDefaults::standard()->remove(QStringLiteral("consolidationClaudeModel"));
    UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
    lecture.setConsolidationOverride(true);
    QSignalSpy settings(&view, &LectureDetailView::settingsRequested);
    show(lecture);
    view.show();

    ASSERT_TRUE(control("noKeyButton")->isVisible());
    EXPECT_FALSE(control("claudeMenuButton")->isVisible());
    QTest::mouseClick(control("noKeyButton"), Qt::LeftButton);
    EXPECT_EQ(settings.size(), 1);

    consolidation.setHasClaudeAPIKey(true);
    ui::BorderlessButton* menu = control("claudeMenuButton");
    ASSERT_TRUE(menu->isVisible()) << "the warning goes as soon as a key is stored";
    EXPECT_FALSE(control("noKeyButton")->isVisible());
    EXPECT_EQ(menu->text(), QStringLiteral("Claude Sonnet 4.5 (Recommended)"));
    ASSERT_EQ(entries(menu).size(), 6) << "the built-in models while none are listed";
    EXPECT_EQ(entries(menu).first(), QStringLiteral("Claude Sonnet 4.5 (Recommended) ✓"));

    choose(menu, QStringLiteral("Claude Haiku 4.5 (Fast)"));
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationClaudeModel")).toString(),
              QStringLiteral("claude-haiku-4-5"));
    EXPECT_EQ(menu->text(), QStringLiteral("Claude Haiku 4.5 (Fast)"));
    EXPECT_EQ(lecture.consolidationOverride(), true) << "a model choice changes nothing else";

    lecture.setStatusRaw(QStringLiteral("consolidating"));
    EXPECT_FALSE(menu->isEnabled());
    EXPECT_FALSE(requireChild<QWidget>(view, QStringLiteral("consolidationPicker"))->isEnabled());
    consolidation.setHasClaudeAPIKey(false);
    EXPECT_TRUE(control("noKeyButton")->isEnabled()) << "a warning button works during a run";
}

TEST_F(LectureDetailViewTest, TheOllamaWarningListsTheModelsAgainWithASpinnerMeanwhile)
{
    TestHttpServer server;
    std::atomic<bool> answer{false};
    std::atomic<int> models{0};
    server.route("GET", "/api/tags", [&](const HttpRequest&) {
        for (int waited = 0; !answer && waited < 30000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return HttpResponse::json(models == 0 ? QByteArray("{\"models\":[]}")
                                              : QByteArray("{\"models\":[{\"name\":\"llama3:latest\"},{\"name\":\"mistral:7b\"}]}"));
    });
    UserDefaults::standard()->setValue(QStringLiteral("consolidationOllamaEndpoint"), QString::fromLatin1(server.baseAddress()));
    UserDefaults::standard()->setValue(QStringLiteral("consolidationOllamaModel"), QString());
    UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("ollama"));
    ConsolidationService consolidation(ConsolidationService::Start::idle);
    view.setConsolidationService(&consolidation);
    lecture.setConsolidationOverride(true);
    show(lecture);
    view.show();

    ui::BorderlessButton* warning = control("ollamaUnavailableButton");
    ASSERT_TRUE(warning->isVisible());
    auto* spinner = requireChild<QWidget>(view, QStringLiteral("ollamaSpinner"));
    QTest::mouseClick(warning, Qt::LeftButton);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(warning->isVisible()) << "no second listing while one runs";
    answer = true;
    ASSERT_TRUE(waitUntil([&] { return !consolidation.isFetchingOllamaModels(); }));
    EXPECT_TRUE(warning->isVisible()) << "a service without models still warns";
    EXPECT_FALSE(spinner->isVisible());

    models = 2;
    QTest::mouseClick(warning, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !consolidation.isFetchingOllamaModels(); }));
    ui::BorderlessButton* menu = control("ollamaMenuButton");
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->text(), QStringLiteral("llama3:latest")) << "the service stores the first name when none was chosen";
    EXPECT_EQ(entries(menu), (QStringList{QStringLiteral("llama3:latest ✓"), QStringLiteral("mistral:7b")}));
    choose(menu, QStringLiteral("mistral:7b"));
    EXPECT_EQ(UserDefaults::standard()->value(QStringLiteral("consolidationOllamaModel")).toString(),
              QStringLiteral("mistral:7b"));
    EXPECT_EQ(menu->text(), QStringLiteral("mistral:7b"));
}

TEST_F(LectureDetailViewTest, TooltipsShowAfterTheDelayAndHideWhenThePointerLeaves)
{
    show(lecture);
    view.show();
    auto* picker = view.findChild<QWidget*>(QStringLiteral("transcriptionModelPicker"));
    ASSERT_NE(picker, nullptr);
    auto* tooltip = picker->findChild<DelayedTooltip*>();
    ASSERT_NE(tooltip, nullptr);
    EXPECT_FALSE(tooltip->text().isEmpty());

    // Leaving before the delay shows nothing, also once the delay is over.
    QEvent enter(QEvent::Enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(picker, &enter);
    EXPECT_TRUE(tooltip->isWaiting());
    QCoreApplication::sendEvent(picker, &leave);
    QTest::qWait(int(DelayedTooltip::delay.count()) + 600);
    EXPECT_FALSE(tooltip->isVisible());

    QCoreApplication::sendEvent(picker, &enter);
    ASSERT_TRUE(waitUntil([&] { return tooltip->isVisible(); }));
    QCoreApplication::sendEvent(picker, &leave);
    EXPECT_FALSE(tooltip->isVisible()) << "hidden at once";

    auto* seek = view.findChild<QWidget*>(QStringLiteral("seekToClearControls"));
    ASSERT_NE(seek, nullptr);
    EXPECT_NE(seek->findChild<DelayedTooltip*>(), nullptr) << "the seek-to-clear group shares one tooltip";
}

TEST_F(LectureDetailViewTest, ANarrowOrShortPaneWrapsTheActionRowAndScrollsInsteadOfCutting)
{
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::german);
    lecture.setTranscriptData(QByteArray("[]"));
    UserDefaults::standard()->setValue(QStringLiteral("consolidationProvider"), QStringLiteral("claude"));
    lecture.setConsolidationOverride(true);
    show(lecture);
    // About the centre pane of the window at its first size.
    view.resize(440, 900);
    view.show();
    // The lecture completes while it is shown: the row gets its buttons anew.
    lecture.setStatusRaw(QStringLiteral("complete"));
    ASSERT_NE(button(Action::runConsolidation), nullptr);
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    const QRect inside = view.rect();
    EXPECT_EQ(inside.width(), 440) << "the view is not wider than the pane";
    auto* badge = requireChild<QWidget>(view, QStringLiteral("statusBadge"));
    const int badgeBottom = badge->mapTo(&view, QPoint(0, badge->height())).y();
    EXPECT_LE(badgeBottom, button(Action::runConsolidation)->mapTo(&view, QPoint(0, 0)).y())
        << "the badge goes over the buttons rather than beside them";
    for (QPushButton* shown : view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^action")))) {
        if (shown->isHidden())
            continue; // kept for another shape of the row
        const QRect area(shown->mapTo(&view, QPoint(0, 0)), shown->size());
        EXPECT_TRUE(inside.contains(area)) << shown->text().toStdString();
        EXPECT_GE(shown->width(), shown->sizeHint().width()) << shown->text().toStdString();
    }

    // A short window scrolls the title and the panel under the player.
    view.resize(440, 520);
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    EXPECT_EQ(view.height(), 520);
    auto* scroller = view.findChild<QScrollArea*>(QStringLiteral("lowerSectionsScroller"));
    ASSERT_NE(scroller, nullptr);
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::english);
}
