// The detail view's widget: its buttons start the controller's actions, the
// Alt key adds the reprocess button, the consolidation choice writes the
// lecture and asks before dropping notes, the model menus and their warning
// buttons, the delayed tooltips, the action row in a narrow pane, and a
// missing file offers the download again.

#include "FakePipelineServices.h"
#include "HeldWorkers.h"
#include "TestHttpServer.h"

#include "consolidation/ConsolidationService.h"
#include "detail/DelayedTooltip.h"

#include "detail/LectureDetailModel.h"
#include "detail/LectureDetailView.h"
#include "detail/PlayerTimeline.h"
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
#include "library/PlayerCopy.h"
#include "platform/media/VideoFrameReader.h"
#include "screenshots/ScreenshotCaptureService.h"

#include "MediaFixtures.h"
#include "PlayerTestSupport.h"
#include "TestPrinters.h"
#include "EnglishAfterwards.h"
#include "WaitUntil.h"
#include "Widgets.h"
#include "RecordingAlerts.h"

#include <QAction>
#include <QAudioDevice>
#include <QApplication>
#include <QFile>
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
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace vellumark;
using namespace vellumark::test;
using Action = PipelinePresentation::Action;

namespace {

enum class Sound { none, tone };

// A 3-second video, green until 0.5 s, red until 2.5 s, blue to the end,
// with a tone under it when asked; an empty path when ffmpeg failed.
QString colourVideo(const QTemporaryDir& folder, Sound sound = Sound::none)
{
    const QString video = folder.filePath(QStringLiteral("colours.mp4"));
    QStringList arguments{"-y", "-hide_banner", "-loglevel", "error",
                          "-f", "lavfi", "-i", "color=c=green:s=160x90:r=10:d=0.5",
                          "-f", "lavfi", "-i", "color=c=red:s=160x90:r=10:d=2",
                          "-f", "lavfi", "-i", "color=c=blue:s=160x90:r=10:d=0.5"};
    if (sound == Sound::tone)
        arguments << "-f" << "lavfi" << "-i" << "sine=frequency=440:duration=3";
    arguments << "-filter_complex" << "[0][1][2]concat=n=3:v=1:a=0[v]" << "-map" << "[v]";
    if (sound == Sound::tone)
        arguments << "-map" << "3:a" << "-c:a" << "aac";
    arguments << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << "-g" << "5" << video;
    return QProcess::execute(QStringLiteral("ffmpeg"), arguments) == 0 ? video : QString();
}

// Two ffmpeg-made H.264 + AAC clips joined by ffmpeg's concat demuxer
// without re-encoding; an empty path when ffmpeg failed.
QString joinedClips(const QTemporaryDir& folder)
{
    QStringList list;
    for (const char* part : {"part1.mp4", "part2.mp4"}) {
        const QString clip = folder.filePath(QString::fromLatin1(part));
        if (QProcess::execute(QStringLiteral("ffmpeg"),
                              {"-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc2=size=160x90:rate=30:duration=2", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=2:sample_rate=48000", "-c:v", "libx264", "-pix_fmt",
                               "yuv420p", "-c:a", "aac", clip})
            != 0)
            return QString();
        list.append(QStringLiteral("file '%1'").arg(clip));
    }
    QFile listFile(folder.filePath(QStringLiteral("list.txt")));
    if (!listFile.open(QIODevice::WriteOnly))
        return QString();
    listFile.write(list.join(QLatin1Char('\n')).toUtf8() + '\n');
    listFile.close();
    const QString joined = folder.filePath(QStringLiteral("joined.mp4"));
    return QProcess::execute(QStringLiteral("ffmpeg"), {"-y", "-hide_banner", "-loglevel", "error", "-f", "concat",
                                                        "-safe", "0", "-i", listFile.fileName(), "-c", "copy", joined})
            == 0
        ? joined
        : QString();
}

// A 3-second file whose picture, at 30000/1001 frames a second, ends before
// its sound: red, then one green frame and one blue frame, the last one at
// 2.536 s (a time between two milliseconds); an empty path when ffmpeg failed.
QString endingVideo(const QTemporaryDir& folder)
{
    const QString video = folder.filePath(QStringLiteral("ending.mp4"));
    const QStringList arguments{"-y", "-hide_banner", "-loglevel", "error",
                                "-f", "lavfi", "-i", "color=c=red:s=160x90:r=30000/1001:d=2.5",
                                "-f", "lavfi", "-i", "color=c=green:s=160x90:r=30000/1001:d=1,trim=end_frame=1",
                                "-f", "lavfi", "-i", "color=c=blue:s=160x90:r=30000/1001:d=1,trim=end_frame=1",
                                "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                                "-filter_complex", "[0][1][2]concat=n=3:v=1:a=0[v]", "-map", "[v]", "-map", "3:a",
                                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", video};
    return QProcess::execute(QStringLiteral("ffmpeg"), arguments) == 0 ? video : QString();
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
        view.setLecture(&shown);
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

// A lecture whose notes changed after its page was written shows as modified
// since export and offers Re-export. Abort pressed while that page is written
// shows as under way, and the run ends on its own: the lecture is complete
// with its page.
TEST_F(LectureDetailViewTest, ANotesChangeOffersReexportWhichAnAbortLeavesToItsEnd)
{
    lecture.setStatusRaw(QStringLiteral("complete"));
    lecture.setTranscriptData(QByteArray("[]"));
    lecture.setNotesChangedSinceExport(true);
    QImage frame(16, 9, QImage::Format_RGB32);
    frame.fill(Qt::gray);
    services.saved.screenshots = {CapturedScreenshot{QUuid::createUuid(), frame, frame, 3.0}};
    show(lecture);
    auto* badge = requireChild<QLabel>(view, QStringLiteral("statusBadge"));
    EXPECT_EQ(badge->text(), QStringLiteral("Modified since export"));
    ASSERT_NE(button(Action::reexport), nullptr);

    QTest::mouseClick(button(Action::reexport), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
    ASSERT_NE(button(Action::abortProcessing), nullptr);
    QTest::mouseClick(button(Action::abortProcessing), Qt::LeftButton);
    QPushButton* abort = button(Action::abortProcessing);
    ASSERT_NE(abort, nullptr);
    EXPECT_EQ(abort->text(), QStringLiteral("Stopping…"));
    EXPECT_FALSE(abort->isEnabled());
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("generating_page"));

    services.exporting.succeed();
    ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
    services.save.succeed();
    ASSERT_TRUE(waitUntil([&] { return button(Action::openInBrowser) != nullptr; }));
    EXPECT_EQ(lecture.statusRaw(), QStringLiteral("complete"));
    EXPECT_FALSE(lecture.notesChangedSinceExport());
    EXPECT_EQ(button(Action::reexport), nullptr);
    EXPECT_EQ(button(Action::beginProcessing), nullptr);
    EXPECT_EQ(badge->text(), QStringLiteral("Completed"));
}

// A re-export, a removal of the notes and notes made alone show as under way
// from the press, also while the saved screenshots of a lecture just
// selected are still read (seconds for a long lecture's pictures): Abort is
// offered and answers before the read ends. One that finds no screenshots
// ends with the lecture as it was, its actions offered again.
TEST_F(LectureDetailViewTest, RunsThatKeepTheLectureShowAtOnceWhileTheirScreenshotsAreRead)
{
    TranscriptSegment said;
    said.id = QUuid::createUuid();
    said.text = QStringLiteral("Light bends.");
    said.endTime = 2;
    const QByteArray transcript = std::get<QByteArray>(TranscriptSegment::encodeList({said}));
    QImage frame(16, 9, QImage::Format_RGB32);
    frame.fill(Qt::gray);
    const auto notesMade = [&] {
        ASSERT_TRUE(waitUntil([&] { return services.consolidation.isOpen(); }));
        services.consolidation.succeed(QStringLiteral("# Notes"));
    };
    const auto pageWritten = [&] {
        ASSERT_TRUE(waitUntil([&] { return services.exporting.isOpen(); }));
        services.exporting.succeed();
    };
    const auto savedAgain = [&] {
        ASSERT_TRUE(waitUntil([&] { return services.save.isOpen(); }));
        services.save.succeed();
    };
    const struct
    {
        const char* name;
        Action offered;
        std::function<void()> press;
        const char* runningStatus;
        std::function<void()> finish;
    } cases[] = {
        {"re-export", Action::reexport, [&] { QTest::mouseClick(button(Action::reexport), Qt::LeftButton); },
         "generating_page",
         [&] {
             pageWritten();
             savedAgain();
         }},
        {"notes removal", Action::reexport,
         [&] {
             QMetaObject::invokeMethod(view.findChild<QWidget*>(QStringLiteral("consolidationPicker")),
                                       "currentIndexChanged", Q_ARG(int, 0));
             alerts.choice(0); // "Remove from HTML"
         },
         "generating_page",
         [&] {
             pageWritten();
             savedAgain();
         }},
        {"notes made alone", Action::runConsolidation,
         [&] { QTest::mouseClick(button(Action::runConsolidation), Qt::LeftButton); }, "consolidating",
         [&] {
             notesMade();
             pageWritten();
         }},
    };
    for (const bool screenshotsSaved : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (screenshotsSaved ? "" : ", no screenshots saved"));
            services = FakePipelineServices();
            services.heldLoading.emplace();
            if (screenshotsSaved) {
                services.saved.screenshots = {CapturedScreenshot{QUuid::createUuid(), frame, frame, 1.0}};
                services.saved.fileCount = 1;
            }
            Lecture selected(QStringLiteral("Optics"), QStringLiteral("/nonexistent/optics.mp4"), std::nullopt);
            selected.setStatusRaw(QStringLiteral("complete"));
            selected.setTranscriptData(transcript);
            selected.setConsolidationOverride(true);
            if (c.offered == Action::reexport) {
                selected.setConsolidatedData(QByteArray("# Old notes"));
                selected.setConsolidatedWithModelID(PipelineController::consolidationModelTag());
                selected.setNotesChangedSinceExport(true);
            }
            show(selected);
            ASSERT_NE(button(c.offered), nullptr);

            c.press();
            ASSERT_TRUE(waitUntil([&] { return services.heldLoading->isOpen(); }));
            EXPECT_EQ(selected.statusRaw(), QString::fromLatin1(c.runningStatus));
            EXPECT_EQ(selected.statusBeforeRun(), QStringLiteral("complete"));
            ASSERT_TRUE(waitUntil([&] { return button(Action::abortProcessing) != nullptr; }));
            EXPECT_EQ(button(c.offered), nullptr);
            QTest::mouseClick(button(Action::abortProcessing), Qt::LeftButton);
            ASSERT_NE(button(Action::abortProcessing), nullptr);
            // Answered while the read still holds.
            EXPECT_EQ(button(Action::abortProcessing)->text(), QStringLiteral("Stopping…"));

            services.heldLoading->succeed();
            if (screenshotsSaved)
                c.finish();
            ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(selected.id()); }));
            EXPECT_EQ(selected.statusRaw(), QStringLiteral("complete"));
            EXPECT_EQ(selected.statusBeforeRun(), std::nullopt);
            ASSERT_TRUE(waitUntil([&] { return button(Action::abortProcessing) == nullptr; }));
            if (!screenshotsSaved) {
                EXPECT_FALSE(services.exporting.wasCalled());
                EXPECT_NE(button(c.offered), nullptr) << "the lecture is as it was";
            }
            view.setLecture(nullptr);
        }
    }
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

// A press on an action button outlives a change of the row around it
// (another button joins it): released, the button clicks.
TEST_F(LectureDetailViewTest, APressedActionButtonClicksWhenTheRowChangesAroundIt)
{
    lecture.setStatusRaw(QStringLiteral("complete"));
    show(lecture);
    view.resize(900, 1200);
    view.show();
    const struct
    {
        const char* change;
        std::function<void()> make;
        std::function<void()> undo;
        Action joining;
    } changes[] = {
        {"the Option key is held", [&] { QTest::keyPress(&view, Qt::Key_Alt, Qt::AltModifier); },
         [&] { QTest::keyRelease(&view, Qt::Key_Alt, Qt::NoModifier); }, Action::reprocess},
        {"the lecture is edited", [&] { state.setIsModifiedSinceExport(true); },
         [&] { state.setIsModifiedSinceExport(false); }, Action::reexport},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        QPushButton* markdown = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            markdown = button(Action::exportMarkdown);
            return markdown && !markdown->visibleRegion().isEmpty();
        }));
        QSignalSpy requested(&view, &LectureDetailView::exportMarkdownRequested);
        QTest::mousePress(markdown, Qt::LeftButton);
        change.make();
        ASSERT_NE(button(change.joining), nullptr);
        QTest::mouseRelease(markdown, Qt::LeftButton);
        EXPECT_EQ(requested.count(), 1) << "the press was let go";
        change.undo();
        ASSERT_EQ(button(change.joining), nullptr);
    }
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
    const auto shown = [area] { return shownColour(area); };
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

// A lecture selected while another plays starts paused, and the first
// click on its picture plays it. A run moves a lecture's player along with
// the transcription only while it does not play: again once the lecture
// was left while playing and selected anew, and once it played to its end.
TEST_F(LectureDetailViewTest, TheFirstClickPlaysEveryLectureAndARunMovesAPlayerThatStopped)
{
    QTemporaryDir folder;
    const QString video = colourVideo(folder);
    ASSERT_FALSE(video.isEmpty());
    const QString otherVideo = folder.filePath(QStringLiteral("other.mp4"));
    ASSERT_TRUE(QFile::copy(video, otherVideo));
    Lecture colours(QStringLiteral("Colours"), video, std::nullopt);
    Lecture other(QStringLiteral("Other"), otherVideo, std::nullopt);
    view.resize(640, 900);
    view.show();
    auto* area = requireChild<QWidget>(view, QStringLiteral("playerArea"));
    const auto playing = [&] {
        auto* player = view.findChild<QMediaPlayer*>();
        return player && player->playbackState() == QMediaPlayer::PlayingState;
    };
    const auto showAndWaitForThePlayer = [&](Lecture& shown) {
        show(shown);
        return waitUntil([&] {
            auto* player = view.findChild<QMediaPlayer*>();
            return player && player->isSeekable();
        });
    };
    QList<double> seeks;
    QObject::connect(&pipeline, &PipelineController::playerSeekRequested, [&](const QUuid& id, double seconds) {
        if (id == colours.id())
            seeks.append(seconds);
    });

    ASSERT_TRUE(showAndWaitForThePlayer(colours));
    pipeline.startPipeline(colours);
    ASSERT_TRUE(services.transcription.isOpen());
    QTest::mouseClick(area, Qt::LeftButton);
    ASSERT_TRUE(waitUntil(playing));
    services.transcriptionCallbacks.onTime(1.0);
    EXPECT_EQ(seeks, QList<double>()) << "a playing player is not moved";

    // Left while it plays, for a lecture whose first click plays it.
    ASSERT_TRUE(showAndWaitForThePlayer(other));
    EXPECT_FALSE(playing());
    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_TRUE(waitUntil(playing)) << "the first click plays";

    ASSERT_TRUE(showAndWaitForThePlayer(colours));
    services.transcriptionCallbacks.onTime(1.5);
    EXPECT_EQ(seeks, QList<double>{1.5}) << "the player shown anew is paused";
    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_TRUE(waitUntil(playing)) << "the first click plays";
    // Played to its end (3 s), the player rewinds and pauses.
    EXPECT_TRUE(waitUntil([&] { return !playing(); }));
    services.transcriptionCallbacks.onTime(4.5);
    EXPECT_EQ(seeks, (QList<double>{1.5, 4.5})) << "the player stopped at the end";

    pipeline.abortProcessing(colours);
    ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(colours.id()); }));
}

// A seek asked while the media loads lands where it was asked, once the
// player can seek: asked while the file is still read there is no player
// yet, and asked as the player is made its media is not yet seekable (a
// player drops a seek then). The run that follows the transcription asks
// both ways: begun while the file is read, or begun by a reprocess that
// waited for the load.
TEST_F(LectureDetailViewTest, ASeekAskedWhileTheMediaLoadsLandsWhereItWasAsked)
{
    QTemporaryDir folder;
    const QString video = colourVideo(folder);
    ASSERT_FALSE(video.isEmpty());
    enum class Moment { whileTheFileIsRead, asThePlayerIsMade };
    for (const Moment moment : {Moment::whileTheFileIsRead, Moment::asThePlayerIsMade}) {
        SCOPED_TRACE(moment == Moment::whileTheFileIsRead ? "while the file is read" : "as the player is made");
        FakePipelineServices runServices;
        PipelineController runPipeline(runServices);
        LectureDetailView shownView(runPipeline, runServices);
        shownView.resize(640, 900);
        shownView.show();
        Lecture colours(QStringLiteral("Colours"), video, std::nullopt);
        bool asked = false;
        QObject::connect(&shownView.model(), &LectureDetailModel::lectureChanged, &shownView, [&] {
            if (moment != Moment::asThePlayerIsMade || asked || !runServices.transcription.isOpen())
                return;
            // The run begins at the end of the load, right after the player
            // was given the file.
            asked = true;
            EXPECT_TRUE(shownView.hasPlayer());
            runServices.transcriptionCallbacks.onTime(2.7);
        });
        {
            // The file is read on a worker, held until every ask is made.
            HeldWorkers held;
            runPipeline.states().show(colours.id());
            shownView.setLecture(&colours);
            if (moment == Moment::whileTheFileIsRead) {
                auto* begin = shownView.findChild<QPushButton*>(QStringLiteral("action%1").arg(int(Action::beginProcessing)));
                ASSERT_NE(begin, nullptr);
                QTest::mouseClick(begin, Qt::LeftButton);
                ASSERT_TRUE(runServices.transcription.isOpen());
                runServices.transcriptionCallbacks.onTime(2.7);
                EXPECT_FALSE(shownView.hasPlayer());
            } else {
                shownView.requestReprocess();
                EXPECT_FALSE(runServices.transcription.wasCalled()) << "the reprocess waits for the load";
            }
        }
        auto* area = requireChild<QWidget>(shownView, QStringLiteral("playerArea"));
        ASSERT_TRUE(waitUntil([&] { return shownView.hasPlayer(); }));
        auto* player = shownView.findChild<QMediaPlayer*>();
        ASSERT_NE(player, nullptr);
        EXPECT_TRUE(waitUntil([&] { return std::abs(player->position() - 2700) <= 150; }))
            << "the player is at " << player->position() << " ms";
        EXPECT_TRUE(waitUntil([&] { return shownColour(area) == QStringLiteral("blue"); }))
            << "shown: " << shownColour(area).toStdString();
        EXPECT_TRUE(waitUntil([&] { return requireChild<QSlider>(shownView, QStringLiteral("scrubSlider"))->value() == 27; }));
        runPipeline.abortProcessing(colours);
        ASSERT_TRUE(waitUntil([&] { return !runPipeline.isActive(colours.id()); }));
    }
}

// A paused player draws the frame at its position once; a window too busy
// to take it in time (the video output waits for it a moment only) would
// keep the picture it showed before: the frame of a new player, and the one
// a seek reached, still show.
TEST_F(LectureDetailViewTest, AFrameTheWindowWasTooBusyToTakeStillShows)
{
    QTemporaryDir folder;
    const QString video = colourVideo(folder);
    ASSERT_FALSE(video.isEmpty());
    Lecture colours(QStringLiteral("Colours"), video, std::nullopt);
    show(colours);
    view.resize(640, 900);
    view.show();
    auto* area = requireChild<QWidget>(view, QStringLiteral("playerArea"));
    // The window's thread is held while the player loads and draws.
    const auto busyWindow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
    ASSERT_TRUE(waitUntil([&] { return view.hasPlayer(); }));
    busyWindow();
    EXPECT_TRUE(waitUntil([&] { return shownColour(area) == QStringLiteral("green"); }))
        << "a new player's frame at 0:00; shown: " << shownColour(area).toStdString();

    auto* player = view.findChild<QMediaPlayer*>();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(waitUntil([&] { return player->isSeekable(); }));
    QTest::mouseClick(button(Action::beginProcessing), Qt::LeftButton);
    ASSERT_TRUE(services.transcription.isOpen());
    services.transcriptionCallbacks.onTime(2.7);
    busyWindow();
    EXPECT_TRUE(waitUntil([&] { return shownColour(area) == QStringLiteral("blue"); }))
        << "the frame a seek reached; shown: " << shownColour(area).toStdString();
    pipeline.abortProcessing(colours);
    ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(colours.id()); }));
}

// A seek at or past the last frame's time (the slider's end, a run's time
// report at the duration, asked after the load or while it loads) shows the
// last frame on either backend, even where the sound goes on after the
// picture; Add to Transcript adds that frame; and played to its end the
// player still rewinds.
TEST_F(LectureDetailViewTest, ASeekAtOrPastTheEndShowsTheLastFrameAndPlayingOnStillRewinds)
{
    if (runsInEachBackend())
        return;
    QTemporaryDir folder;
    const QString video = endingVideo(folder);
    ASSERT_FALSE(video.isEmpty());
    // Frames are read from the file as the application reads them.
    services.frames = [this, video](double seconds, QSize maximumSize) {
        return frameReadFromFile(video, seconds, maximumSize, services.frameTolerances.last());
    };
    services.saveAtOnce = true;
    const double lastFrameSeconds = 76 * 1001 / 30000.0;

    Lecture ending(QStringLiteral("Ending"), video, std::nullopt);
    show(ending);
    view.resize(640, 900);
    view.show();
    auto* area = requireChild<QWidget>(view, QStringLiteral("playerArea"));
    ASSERT_TRUE(waitUntil([&] { return view.hasPlayer(); }));
    auto* player = view.findChild<QMediaPlayer*>();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(waitUntil([&] { return player->isSeekable() && shownColour(area) == QStringLiteral("red"); }))
        << "shown: " << shownColour(area).toStdString();

    auto* slider = requireChild<QSlider>(view, QStringLiteral("scrubSlider"));
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_TRUE(waitUntil([&] { return shownColour(area) == QStringLiteral("blue"); }))
        << "the slider's end; at " << player->position() << " ms, shown: " << shownColour(area).toStdString();

    QTest::mouseClick(requireChild<QPushButton>(view, QStringLiteral("addToTranscriptButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return state.screenshots().size() == 1; }));
    const QImage added = state.screenshots().first().image;
    const QColor colour = added.pixelColor(added.rect().center());
    EXPECT_GT(colour.blue(), 2 * std::max(colour.red(), colour.green())) << colour.name().toStdString();
    EXPECT_NEAR(state.screenshots().first().timestamp, lastFrameSeconds, 0.001);

    // Played on from the last frame, the player reaches the end and rewinds.
    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] {
        return player->playbackState() != QMediaPlayer::PlayingState && player->position() <= 100
            && shownColour(area) == QStringLiteral("red");
    })) << "after the end; at " << player->position() << " ms, shown: " << shownColour(area).toStdString();

    // A run's report of the duration while the file of another lecture is read.
    Lecture again(QStringLiteral("Ending again"), video, std::nullopt);
    {
        HeldWorkers held;
        show(again);
        QTest::mouseClick(button(Action::beginProcessing), Qt::LeftButton);
        ASSERT_TRUE(services.transcription.isOpen());
        services.transcriptionCallbacks.onTime(3.0);
        EXPECT_FALSE(view.hasPlayer());
    }
    ASSERT_TRUE(waitUntil([&] { return view.hasPlayer(); }));
    EXPECT_TRUE(waitUntil([&] { return shownColour(area) == QStringLiteral("blue"); }))
        << "a run's time report; shown: " << shownColour(area).toStdString();
    pipeline.abortProcessing(again);
    ASSERT_TRUE(waitUntil([&] { return !pipeline.isActive(again.id()); }));
}

// A seek lands where it was asked up to the media's end, also where the
// sound runs on after the picture (by seconds, by a minute, under one still
// frame); past the last frame the picture shows that frame, and Add to
// Transcript takes it at the time ffprobe gives it. On either backend, for
// files of every shape whose end is easy to misread.
TEST_F(LectureDetailViewTest, ASeekLandsWhereAskedUpToTheEndAndPastThePictureShowsTheLastFrame)
{
    if (runsInEachBackend())
        return;
    QTemporaryDir folder;
    const bool playsSound = !QMediaDevices::defaultAudioOutput().isNull();
    const auto isBlue = [](const QImage& image) {
        const QColor colour = image.pixelColor(image.rect().center());
        return colour.blue() > 2 * std::max(colour.red(), colour.green());
    };
    // What a backend cannot do with a file of the shape, whatever the
    // application does: the FFmpeg backend reports no duration for Matroska
    // and takes no seek in it; GStreamer reports an internal data stream
    // error for an MP4 whose sound runs on a minute after its picture or
    // under a single frame (the application copies the file then, and tells
    // when the copy does not play either). MPEG-TS, whose times neither
    // keeps, plays from an MP4 rewrap with the file's times.
    const QString backend = qEnvironmentVariable("QT_MEDIA_BACKEND");
    const auto backendCannot = [&](const QString& fileName) {
        if (backend == QLatin1String("ffmpeg"))
            return fileName.endsWith(QLatin1String(".mkv"));
        return fileName == QLatin1String("sound-minute-after.mp4") || fileName == QLatin1String("still.mp4");
    };
    for (const MediaFixtures::EndingShape& shape : MediaFixtures::endingShapes()) {
        SCOPED_TRACE(shape.name);
        if (backendCannot(QString::fromLatin1(shape.fileName)))
            continue;
        const QString video = MediaFixtures::makeEndingShape(shape, folder.path());
        ASSERT_FALSE(video.isEmpty());
        FakePipelineServices caseServices;
        // Frames are read from the file as the application reads them.
        Lecture shown(QStringLiteral("Ending"), video, std::nullopt);
        caseServices.frames = [&shown, &caseServices](double seconds, QSize maximumSize) {
            return frameReadFromFile(shown.localFilePath().value_or(QString()), seconds, maximumSize, caseServices.frameTolerances.last());
        };
        caseServices.saveAtOnce = true;
        PipelineController casePipeline(caseServices);
        LectureDetailView caseView(casePipeline, caseServices);
        caseView.resize(640, 900);
        caseView.show();
        casePipeline.states().show(shown.id());
        caseView.setLecture(&shown);
        // A codec the player does not take (VP9) plays from the copy the
        // application makes.
        if (waitUntil([&] { return caseServices.playableCopy.isOpen() || caseView.hasPlayer(); }) && caseServices.playableCopy.isOpen()) {
            const QString copy = PlayerCopy::pathFor(video);
            ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), ScreenshotCaptureService::transcodeArguments(video, copy)), 0);
            caseServices.playableCopy.succeed(copy);
        }
        auto* area = requireChild<QWidget>(caseView, QStringLiteral("playerArea"));
        QMediaPlayer* player = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            player = caseView.findChild<QMediaPlayer*>();
            return player && player->isSeekable();
        }));
        // The file that plays, the copy where one was made (a codec or a
        // container the player is not given as it is); its last frame is
        // read once it plays.
        const std::optional<double> lastFrameSeconds = MediaFixtures::probedLastFrameSeconds(*shown.localFilePath());
        ASSERT_TRUE(lastFrameSeconds.has_value());
        ASSERT_TRUE(waitUntil([&] { return caseView.lastFrameSeconds().has_value(); }));
        EXPECT_NEAR(*caseView.lastFrameSeconds(), *lastFrameSeconds, 0.002);
        auto* slider = requireChild<QSlider>(caseView, QStringLiteral("scrubSlider"));
        auto* timeLabel = requireChild<QLabel>(caseView, QStringLiteral("currentTimeLabel"));
        const auto shownBlue = [&] { return isBlue(area->grab().toImage()); };
        // The slider dragged to a tenth of a second.
        const auto dragTo = [&](int tenths) {
            slider->setSliderDown(true);
            slider->setValue(tenths);
            slider->setSliderDown(false);
        };

        // Past the picture the player goes where asked when it plays sound;
        // playing the picture alone it stays on the last frame. Either way
        // the position shown is the one asked.
        const auto landedPastThePicture = [&](int askedTenths) {
            // The slider's last step is the media's end, which may come
            // before the next whole tenth.
            const qint64 asked = askedTenths == slider->maximum() ? qint64(player->duration()) : askedTenths * 100;
            const qint64 landing = playsSound ? asked : qint64(*lastFrameSeconds * 1000);
            return std::abs(player->position() - landing) <= 100 && slider->value() == askedTenths
                && (askedTenths == slider->maximum() || timeLabel->text() == PlayerTimeline::formatPlayerTime(askedTenths / 10.0));
        };
        // Where the sound runs on, its middle is reached and the picture
        // shows the last frame there.
        const int endTenths = slider->maximum();
        const int lastFrameTenths = int(*lastFrameSeconds * 10);
        if (endTenths - lastFrameTenths >= 10) {
            const int tailTenths = (lastFrameTenths + endTenths) / 2 + 1;
            dragTo(tailTenths);
            EXPECT_TRUE(waitUntil([&] { return landedPastThePicture(tailTenths); }))
                << "asked " << tailTenths * 100 << " ms, at " << player->position() << " ms, shown "
                << timeLabel->text().toStdString();
            EXPECT_TRUE(waitUntil(shownBlue)) << "at " << player->position() << " ms, shown: " << shownColour(area).toStdString();
            QTest::qWait(300);
            EXPECT_TRUE(landedPastThePicture(tailTenths)) << "the position shown stays where it was asked";
        }
        // Inside the picture a seek shows the frame there.
        if (lastFrameTenths >= 10) {
            dragTo(lastFrameTenths / 2);
            EXPECT_TRUE(waitUntil([&] { return std::abs(player->position() - lastFrameTenths * 50) <= 100 && !shownBlue(); }))
                << "at " << player->position() << " ms, shown: " << shownColour(area).toStdString();
        }
        // The slider's end is the media's end, and shows the last frame.
        QTest::keyClick(slider, Qt::Key_End);
        EXPECT_TRUE(waitUntil([&] { return landedPastThePicture(endTenths) && shownBlue(); }))
            << "the slider's end, " << endTenths * 100 << " ms; at " << player->position() << " ms, slider at " << slider->value()
            << ", shown: " << shownColour(area).toStdString();
        ProcessingState& caseState = casePipeline.states().shown();
        QTest::mouseClick(requireChild<QPushButton>(caseView, QStringLiteral("addToTranscriptButton")), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return caseState.screenshots().size() == 1; }));
        EXPECT_TRUE(isBlue(caseState.screenshots().first().image));
        EXPECT_NEAR(caseState.screenshots().first().timestamp, *lastFrameSeconds, 0.002);
        EXPECT_EQ(playerNote(caseView), QString()) << playerNote(caseView).toStdString();
    }
}

// A file with a picture of which not one frame decodes is refused on either
// backend, as one the player reports it cannot play (one backend reads this
// file's header and then stays black without a word); an audio file, which
// never shows a frame, never is.
TEST_F(LectureDetailViewTest, APictureThatShowsNoFrameIsRefusedAndAnAudioFileNeverIs)
{
    if (runsInEachBackend())
        return;
    QTemporaryDir folder;
    // A faststart MP4 whose file type box is overwritten, cut 2 kB into its
    // media data.
    const QString whole = folder.filePath(QStringLiteral("whole.mp4"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=4", "-f", "lavfi", "-i",
                                          "sine=duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags",
                                          "+faststart", whole}));
    QFile wholeFile(whole);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly));
    QByteArray bytes = wholeFile.readAll();
    const qsizetype mediaData = bytes.indexOf("mdat");
    ASSERT_GT(mediaData, 0);
    ASSERT_EQ(bytes.mid(4, 4), QByteArray("ftyp"));
    bytes.replace(4, 4, "xxxx");
    bytes.truncate(mediaData + 4 + 2048);
    const QString broken = folder.filePath(QStringLiteral("broken.mp4"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    brokenFile.write(bytes);
    brokenFile.close();
    const QString audio = folder.filePath(QStringLiteral("talk.m4a"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 6) + QStringList{"-c:a", "aac", audio}));

    const QString refusedPrefix = localized(QStringLiteral("player.cannot.play"), {QString()});
    {
        SCOPED_TRACE("the damaged file");
        FakePipelineServices caseServices;
        caseServices.copiesForPlayer = transcodedForPlayer;
        PipelineController casePipeline(caseServices);
        LectureDetailView caseView(casePipeline, caseServices);
        caseView.resize(640, 900);
        caseView.show();
        Lecture shown(QStringLiteral("Damaged"), broken, std::nullopt);
        casePipeline.states().show(shown.id());
        caseView.setLecture(&shown);
        // Played as soon as there is a player, should there be one.
        if (waitUntil([&] { return caseView.hasPlayer(); }, 5000))
            QTest::mouseClick(requireChild<QWidget>(caseView, QStringLiteral("playerArea")), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return playerNote(caseView).startsWith(refusedPrefix); }, 60000))
            << "told: " << playerNote(caseView).toStdString();
        EXPECT_FALSE(playerNote(caseView).contains(QStringLiteral("Error"))) << playerNote(caseView).toStdString();
    }
    {
        SCOPED_TRACE("an audio file");
        // The refusals the view writes to the log.
        static QStringList refusals;
        refusals.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (text.contains(QStringLiteral("cannot play")))
                refusals.append(text);
        });
        FakePipelineServices caseServices;
        PipelineController casePipeline(caseServices);
        LectureDetailView caseView(casePipeline, caseServices);
        caseView.resize(640, 900);
        caseView.show();
        Lecture shown(QStringLiteral("Talk"), audio, std::nullopt);
        casePipeline.states().show(shown.id());
        caseView.setLecture(&shown);
        // Without a sound device GStreamer reports an error for a file with
        // nothing but sound, which is told as ever; the FFmpeg backend plays it.
        const bool playsAlone = waitUntil([&] {
            QMediaPlayer* player = caseView.findChild<QMediaPlayer*>();
            return player && player->isSeekable();
        }, 10000);
        if (playsAlone) {
            QTest::keyClick(requireChild<QSlider>(caseView, QStringLiteral("scrubSlider")), Qt::Key_PageUp);
            QTest::mouseClick(requireChild<QWidget>(caseView, QStringLiteral("playerArea")), Qt::LeftButton);
        }
        // A while after the load and a Play: no refusal for want of a picture.
        QTest::qWait(10000);
        qInstallMessageHandler(previous);
        for (const QString& refusal : std::as_const(refusals))
            EXPECT_FALSE(refusal.contains(QStringLiteral("no frame"))) << refusal.toStdString();
        if (qEnvironmentVariable("QT_MEDIA_BACKEND") == QLatin1String("ffmpeg") || !QMediaDevices::defaultAudioOutput().isNull()) {
            EXPECT_TRUE(playsAlone);
            EXPECT_TRUE(caseView.hasPlayer());
            EXPECT_FALSE(playerNote(caseView).startsWith(refusedPrefix)) << playerNote(caseView).toStdString();
        }
    }
}

// A file the player reports it cannot play is copied for the player and the
// copy plays; when no copy can be made, or the player refuses the copy too,
// the player section says why in plain words of the language shown (what
// the converter or the player reported goes to the log). Clips joined by
// ffmpeg's concat demuxer play on either backend.
TEST_F(LectureDetailViewTest, AFileThePlayerCannotPlayIsCopiedAndPlayedOrWhyIsShown)
{
    if (runsInEachBackend())
        return;
    QTemporaryDir folder;
    const QString joined = joinedClips(folder);
    ASSERT_FALSE(joined.isEmpty());
    const auto unreadableFile = [&](const QString& name) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(20000, '\0');
        for (int index = 0; index < bytes.size(); ++index)
            bytes[index] = char((index * 7919 + 13) % 251);
        file.write(bytes);
        return file.fileName();
    };
    enum class Outcome { plays, told };
    const struct
    {
        const char* file;
        QString path;
        std::function<PipelineServices::PlayableCopy(const QString&)> copy;
        Outcome outcome;
        PlayerRefusalReason told = PlayerRefusalReason::damagedOrNotConvertible;
    } cases[] = {
        {"clips joined without re-encoding", joined, transcodedForPlayer, Outcome::plays},
        {"a file no player reads, with a copy that plays", unreadableFile(QStringLiteral("refused.mp4")),
         [&](const QString& path) {
             const QString copy = PlayerCopy::pathFor(path);
             QFile::copy(joined, copy);
             return PipelineServices::PlayableCopy{copy, QString()};
         },
         Outcome::plays},
        {"a file no player reads, and no copy", unreadableFile(QStringLiteral("unreadable.mp4")), transcodedForPlayer, Outcome::told},
        {"a file no player reads, with a copy no player reads either", unreadableFile(QStringLiteral("copied.mp4")),
         [&](const QString& path) {
             const QString copy = PlayerCopy::pathFor(path);
             QFile::copy(path, copy);
             return PipelineServices::PlayableCopy{copy, QString()};
         },
         Outcome::told, PlayerRefusalReason::notShown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FakePipelineServices caseServices;
        caseServices.copiesForPlayer = c.copy;
        PipelineController casePipeline(caseServices);
        LectureDetailView caseView(casePipeline, caseServices);
        caseView.resize(640, 900);
        caseView.show();
        Lecture shown(QStringLiteral("Talk"), c.path, std::nullopt);
        casePipeline.states().show(shown.id());
        caseView.setLecture(&shown);
        if (c.outcome == Outcome::told) {
            EXPECT_TRUE(waitUntil([&] { return !playerNote(caseView).isEmpty(); }));
            EXPECT_TRUE(caseServices.calls.contains(QStringLiteral("copyForPlayer")));
            // A copy that was made stays the lecture's file.
            EXPECT_EQ(shown.localFilePath(), c.told == PlayerRefusalReason::notShown ? PlayerCopy::pathFor(c.path) : c.path);
            EnglishAfterwards english;
            for (const auto language : {LocalizationManager::Language::english, LocalizationManager::Language::german,
                                        LocalizationManager::Language::spanish, LocalizationManager::Language::french,
                                        LocalizationManager::Language::italian}) {
                LocalizationManager::shared().setCurrentLanguage(language);
                const QString reason = localized(PlayerRefusal::reasonKey(c.told));
                EXPECT_NE(reason, PlayerRefusal::reasonKey(c.told)) << int(language) << ": the reason has its words";
                EXPECT_EQ(playerNote(caseView), localized(QStringLiteral("player.cannot.play"), {reason})) << int(language);
                EXPECT_FALSE(playerNote(caseView).contains(QStringLiteral("Error"))) << playerNote(caseView).toStdString();
                EXPECT_FALSE(playerNote(caseView).contains(QStringLiteral("exited"))) << playerNote(caseView).toStdString();
            }
            continue;
        }
        auto* area = requireChild<QWidget>(caseView, QStringLiteral("playerArea"));
        QMediaPlayer* player = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            player = caseView.findChild<QMediaPlayer*>();
            return player && player->isSeekable() && !caseView.isTranscodingForPlayer();
        }));
        QTest::mouseClick(area, Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] {
            player = caseView.findChild<QMediaPlayer*>();
            return player && player->position() >= 1000;
        })) << "at " << (player ? player->position() : -1) << " ms; " << playerNote(caseView).toStdString();
        EXPECT_TRUE(playerNote(caseView).isEmpty() || playerNote(caseView) == localized(QStringLiteral("player.no.sound")))
            << playerNote(caseView).toStdString();
        if (c.path != joined) {
            EXPECT_EQ(shown.localFilePath(), PlayerCopy::pathFor(c.path)) << "the lecture plays its copy";
            EXPECT_TRUE(QFile::exists(c.path)) << "the original is kept";
        }
    }
}

// Without a sound device the video plays silent on either media backend, and
// the processing log says so once. The backend and the sound devices are
// settled when a process first plays media: each backend runs in a process
// of its own that reaches no sound server.
TEST_F(LectureDetailViewTest, WithoutASoundDeviceTheVideoPlaysSilent)
{
    const char* childVariable = "VELLUMARK_SILENT_PLAYER_CHILD";
    if (!qEnvironmentVariableIsSet(childVariable)) {
        QTemporaryDir folder;
        const QString emptyConfiguration = folder.filePath(QStringLiteral("asound.conf"));
        QFile(emptyConfiguration).open(QIODevice::WriteOnly);
        for (const char* backend : {"gstreamer", "ffmpeg"}) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
            environment.insert(QStringLiteral("QT_MEDIA_BACKEND"), QString::fromLatin1(backend));
            environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/vellumark-pulse"));
            environment.insert(QStringLiteral("PIPEWIRE_REMOTE"), QStringLiteral("/nonexistent/vellumark-pipewire"));
            environment.insert(QStringLiteral("ALSA_CONFIG_PATH"), emptyConfiguration);
            QProcess child;
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=LectureDetailViewTest.WithoutASoundDeviceTheVideoPlaysSilent")});
            ASSERT_TRUE(child.waitForFinished(180000)) << backend;
            const QByteArray output = child.readAll();
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << backend << ": the player ended the program\n"
                                                                << output.right(3000).toStdString();
            EXPECT_EQ(child.exitCode(), 0) << backend << "\n" << output.right(3000).toStdString();
        }
        return;
    }

    ASSERT_TRUE(QMediaDevices::audioOutputs().isEmpty()) << "the case runs without a sound device";
    QTemporaryDir folder;
    const QString video = colourVideo(folder, Sound::tone);
    ASSERT_FALSE(video.isEmpty());
    Lecture colours(QStringLiteral("Colours"), video, std::nullopt);
    show(colours);
    view.resize(640, 900);
    view.show();
    auto* area = requireChild<QWidget>(view, QStringLiteral("playerArea"));
    ASSERT_TRUE(waitUntil([&] { return view.hasPlayer(); }));
    auto* player = view.findChild<QMediaPlayer*>();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(waitUntil([&] { return shownColour(area) == QStringLiteral("green"); }))
        << "shown: " << shownColour(area).toStdString();
    const QString silent = QStringLiteral("No sound device found: playing without sound.");
    const auto toldSilent = [&] {
        return std::count_if(state.messages().cbegin(), state.messages().cend(),
                             [&](const ProcessingMessage& message) { return message.text == silent; });
    };
    EXPECT_EQ(toldSilent(), 0) << "nothing is said before playing";
    EXPECT_EQ(playerNote(view), QString());

    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return player->position() >= 1000 && shownColour(area) == QStringLiteral("red"); }))
        << "the video advances; at " << player->position() << " ms, shown: " << shownColour(area).toStdString();
    EXPECT_EQ(toldSilent(), 1);
    // The log shows while a run goes only: the player section says it too.
    EXPECT_EQ(playerNote(view), localized(QStringLiteral("player.no.sound")));
    QTest::mouseClick(area, Qt::LeftButton);
    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(toldSilent(), 1) << "said once for the player";
    // Played to its end, the player rewinds as with sound. A player reports
    // the time of the frame it shows; a starved one may show the video's
    // second frame (100 ms at 10 frames a second) in place of the first.
    EXPECT_TRUE(waitUntil([&] {
        return player->playbackState() == QMediaPlayer::PausedState && player->position() <= 100;
    })) << "after the end; at " << player->position() << " ms";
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
    built.setLecture(&lecture);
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
