/*
 * Tests FrameCapture against the fake services: captureFrame reads one frame through frameNear,
 * merges it into the lecture's screenshots in time order, rewrites the files of all of them
 * through saveScreenshots and stores their times on the lecture, while findClearFrame steps
 * through frames until isBlurry says no. The fixture shows the lecture in its own
 * LectureLiveStates, lets every save finish at once, and answers each frame request with a white
 * image a quarter of the size asked for. Each test then changes the fake to force a failure, a
 * read of saved screenshots, or a change made while a frame is being read or written.
 */
#include "FakePipelineServices.h"

#include "detail/FrameCapture.h"
#include "library/Lecture.h"
#include "library/LectureLiveStates.h"
#include "library/ProcessingState.h"
#include "library/ScreenshotTimesCodec.h"
#include "platform/errors/ServiceError.h"
#include "screenshots/ScreenshotCaptureError.h"

#include "TaskRunner.h"
#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// A fresh UUID per shot keeps two shots at the same time distinct, which the ordering test depends
// on; the same gray image fills both image fields.
CapturedScreenshot shotAt(double seconds)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return CapturedScreenshot{QUuid::createUuid(), image, image, seconds};
}

QList<double> timesOf(const QList<CapturedScreenshot>& shots)
{
    QList<double> times;
    for (const CapturedScreenshot& shot : shots)
        times.append(shot.timestamp);
    return times;
}

class FrameCaptureTest : public ::testing::Test
{
protected:
    FrameCaptureTest()
        : lecture(QStringLiteral("Optics"), QStringLiteral("/media/optics.mp4"), std::nullopt)
        , capture(services)
    {
        states.show(lecture.id());
        services.saveAtOnce = true;
        // A quarter of the size asked for: a request within 2560 × 1440 yields 640 × 360, which
        // the first test checks.
        services.frames = [](double seconds, QSize maximumSize) {
            QImage image(maximumSize.width() / 4, maximumSize.height() / 4, QImage::Format_RGB32);
            image.fill(Qt::white);
            return PipelineServices::Frame{image, seconds};
        };
    }

    // Returns captureFrame's result: nullopt after a success, otherwise the failure reason the
    // caller is shown.
    std::optional<QString> captureAt(double seconds) { return runOrThrow(capture.captureFrame(&lecture, states, seconds)); }

    FakePipelineServices services;
    Lecture lecture;
    LectureLiveStates states;
    // Bound to states.shown() before the constructor body calls show; the tests read it as the
    // state of whichever lecture is shown at that moment.
    ProcessingState& state = states.shown();
    FrameCapture capture;
};

} // namespace

TEST_F(FrameCaptureTest, AFrameJoinsTheScreenshotsInTimeOrderAfterEqualTimes)
{
    state.setScreenshots({shotAt(10), shotAt(30)});
    // 20 lies between 10 and 30, so the frame goes in the middle, and all three are written again
    // because the save rewrites every file.
    captureAt(20);
    EXPECT_EQ(timesOf(state.screenshots()), (QList<double>{10, 20, 30}));
    EXPECT_EQ(ScreenshotTimesCodec::decode(*lecture.screenshotTimestamps()), (QList<double>{10, 20, 30}));
    EXPECT_EQ(timesOf(services.lastSaved), (QList<double>{10, 20, 30})) << "the files are written anew for all three";
    EXPECT_TRUE(state.isModifiedSinceExport());
    // The time appears as minutes and seconds: 20 s gives "0:20".
    EXPECT_EQ(state.messages().last().text, QStringLiteral("Frame captured at 0:20 — added to transcript."));
    EXPECT_EQ(state.screenshots().at(1).image.size(), QSize(640, 360)) << "asked within 2560 × 1440";

    const QUuid firstAtTwenty = state.screenshots().at(1).id;
    // A second frame at 20 lands after the first one at 20, so index 1 keeps the first frame's id
    // and the new one goes to index 2.
    captureAt(20);
    ASSERT_EQ(state.screenshots().size(), 4);
    EXPECT_EQ(state.screenshots().at(1).id, firstAtTwenty) << "a frame at an existing time comes after it";

    captureAt(0);
    // A frame at 0 s is reported with a dash in place of the time.
    EXPECT_EQ(state.messages().last().text, QStringLiteral("Frame captured at — — added to transcript."));
}

TEST_F(FrameCaptureTest, AnEmptyLiveListIsRestoredFirstWhateverTheStatus)
{
    // Each status gets a fresh LectureLiveStates, so the live list starts empty and the saved
    // screenshots and transcript data must be read back before the frame at 25 joins them.
    for (const char* status : {"complete", "pending"}) {
        LectureLiveStates owner;
        owner.show(lecture.id());
        ProcessingState& fresh = owner.shown();
        lecture.setStatusRaw(QString::fromLatin1(status));
        lecture.setTranscriptData(QByteArray(
            R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","text":"Light","startTime":0,"endTime":2,"words":[]}])"));
        services.saved.screenshots = {shotAt(5), shotAt(50)};
        // The file count equals the number of screenshots read, so the read counts as complete.
        services.saved.fileCount = 2;
        runOrThrow(capture.captureFrame(&lecture, owner, 25));
        EXPECT_EQ(timesOf(fresh.screenshots()), (QList<double>{5, 25, 50})) << status;
        EXPECT_EQ(timesOf(services.lastSaved), (QList<double>{5, 25, 50})) << status;
        ASSERT_EQ(fresh.transcriptSegments().size(), 1) << status;
        EXPECT_EQ(fresh.transcriptSegments().first().text, QStringLiteral("Light")) << status;
    }
}

TEST_F(FrameCaptureTest, SavedScreenshotsThatCannotAllBeReadAreNeverOverwritten)
{
    struct Case
    {
        const char* name;
        bool failLoading;
        int loaded;
        int files;
        QString message;
    };
    // Either the read throws, or only 2 of 3 files come back (3 − 2 gives "1 of the 3"); both must
    // stop before a frame is read or anything is written.
    const Case cases[] = {
        {"folder unreadable", true, 0, 0, QStringLiteral("Frame capture failed: The screenshot folder cannot be read.")},
        {"one file unreadable", false, 2, 3,
         QStringLiteral("Frame capture failed: 1 of the 3 saved screenshots could not be read.")},
    };
    for (const Case& c : cases) {
        // A fake of its own per case, so recorded calls and saved screenshots do not carry over;
        // it reuses the fixture's frame reader.
        FakePipelineServices fake;
        fake.frames = services.frames;
        fake.failLoading = c.failLoading;
        for (int i = 0; i < c.loaded; ++i)
            fake.saved.screenshots.append(shotAt(i));
        fake.saved.fileCount = c.files;
        FrameCapture failing(fake);
        LectureLiveStates owner;
        owner.show(lecture.id());
        ProcessingState& fresh = owner.shown();
        runOrThrow(failing.captureFrame(&lecture, owner, 12));
        EXPECT_FALSE(fake.calls.contains(QStringLiteral("saveScreenshots"))) << c.name;
        EXPECT_FALSE(fake.calls.contains(QStringLiteral("frameNear"))) << c.name;
        EXPECT_EQ(lecture.screenshotTimestamps(), std::nullopt) << c.name;
        ASSERT_FALSE(fresh.messages().isEmpty()) << c.name;
        EXPECT_EQ(fresh.messages().last().text, c.message) << c.name;
    }
}

TEST_F(FrameCaptureTest, AFailedFrameWritesNothing)
{
    state.setScreenshots({shotAt(1)});
    // Any frame error, a cancellation included, ends the capture with the failure prefix and
    // nothing saved.
    services.frames = [](double, QSize) -> PipelineServices::Frame { throw CancellationError(); };
    captureAt(3);
    EXPECT_EQ(state.screenshots().size(), 1);
    EXPECT_TRUE(state.messages().last().text.startsWith(QStringLiteral("Frame capture failed: ")));
    EXPECT_FALSE(services.calls.contains(QStringLiteral("saveScreenshots")));
    EXPECT_EQ(lecture.screenshotTimestamps(), std::nullopt);
}

TEST_F(FrameCaptureTest, AFrameWhoseFilesCannotBeWrittenIsNotAdded)
{
    state.setScreenshots({shotAt(10), shotAt(30)});
    const std::optional<QByteArray> storedTimes = QByteArray("[10,30]");
    lecture.setScreenshotTimestamps(storedTimes);
    services.saveAtOnce = false;
    // Failed before the capture starts, so the save's wait ends with this error as soon as it is
    // awaited; ENOSPC becomes the disk-full text checked below.
    services.save.fail(std::make_exception_ptr(ScreenshotCaptureError::writeFailure(ENOSPC, QStringLiteral("/s"))));
    const std::optional<QString> failure = captureAt(20);
    EXPECT_TRUE(services.calls.contains(QStringLiteral("saveScreenshots")));
    EXPECT_EQ(timesOf(state.screenshots()), (QList<double>{10, 30})) << "the panel's list stays";
    EXPECT_EQ(lecture.screenshotTimestamps(), storedTimes) << "the record keeps its times";
    EXPECT_FALSE(state.isModifiedSinceExport());
    ASSERT_FALSE(state.messages().isEmpty());
    EXPECT_EQ(state.messages().last().text,
              QStringLiteral("Frame capture failed: The screenshots could not be saved because the disk is full."));
    // The same reason without the prefix goes back to the caller.
    EXPECT_EQ(failure, QStringLiteral("The screenshots could not be saved because the disk is full."))
        << "the caller is told the reason";
    for (const auto& message : state.messages())
        EXPECT_FALSE(message.text.startsWith(QStringLiteral("Frame captured"))) << message.text.toStdString();
}

// The files of every screenshot are written anew with the frame, which
// takes a while; a screenshot removed meanwhile stays removed.
TEST_F(FrameCaptureTest, AScreenshotRemovedWhileTheFrameIsWrittenStaysRemoved)
{
    state.setScreenshots({shotAt(10), shotAt(30)});
    services.saveAtOnce = false;
    // Started without awaiting, so the capture runs up to the open save gate and stops there while
    // the test removes a screenshot.
    QCoro::Task<std::optional<QString>> capturing = capture.captureFrame(&lecture, states, 20);
    ASSERT_TRUE(services.save.isOpen());
    EXPECT_EQ(timesOf(services.lastSaved), (QList<double>{10, 20, 30}));
    state.removeScreenshot(state.screenshots().first().id);
    // The gate stays succeeded, so the second write of the folder, the one without the removed
    // shot, finishes at once without another step from the test.
    services.save.succeed();
    EXPECT_EQ(runOrThrow(std::move(capturing)), std::nullopt);
    EXPECT_EQ(timesOf(state.screenshots()), (QList<double>{20, 30}));
    EXPECT_EQ(timesOf(services.lastSaved), (QList<double>{20, 30})) << "the folder is written again without it";
    EXPECT_EQ(ScreenshotTimesCodec::decode(*lecture.screenshotTimestamps()), (QList<double>{20, 30}));
}

TEST_F(FrameCaptureTest, AFrameLandsOnItsLectureWhateverIsShownWhenItArrives)
{
    // The lecture shows a screenshot saved at 1 s; while its frame is read,
    // the window moves to another lecture that shows one of its own.
    Lecture other(QStringLiteral("Acoustics"), QStringLiteral("/media/acoustics.mp4"), std::nullopt);
    state.setScreenshots({shotAt(1)});
    services.saved.screenshots = {shotAt(1)};
    services.saved.fileCount = 1;
    // While the frame is read, the window moves to another lecture and gives it a screenshot at
    // 50.
    services.frames = [&](double seconds, QSize) {
        states.show(other.id());
        state.setScreenshots({shotAt(50)});
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        return PipelineServices::Frame{image, seconds};
    };
    captureAt(3);
    EXPECT_EQ(timesOf(state.screenshots()), QList<double>{50}) << "the other lecture's screenshots stay as they are";
    EXPECT_EQ(other.screenshotTimestamps(), std::nullopt);
    // The lecture no longer has a live list, so its saved screenshot at 1 is read back and the
    // frame at 3 joins it.
    EXPECT_EQ(ScreenshotTimesCodec::decode(*lecture.screenshotTimestamps()), (QList<double>{1, 3}));
    EXPECT_EQ(timesOf(services.lastSaved), (QList<double>{1, 3})) << "its files keep the saved screenshot";

    // Shown again while a run holds it, the lecture's live list takes the frame.
    state.setScreenshots({});
    // Holding the lecture keeps its live state after another lecture is shown, so the frame at 7
    // joins that held list and not the list shown at the time.
    states.hold(lecture.id());
    states.show(lecture.id());
    state.setScreenshots({shotAt(1), shotAt(3)});
    services.frames = [&](double seconds, QSize) {
        states.show(other.id());
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        return PipelineServices::Frame{image, seconds};
    };
    captureAt(7);
    ASSERT_NE(states.find(lecture.id()), nullptr);
    EXPECT_EQ(timesOf(states.find(lecture.id())->screenshots()), (QList<double>{1, 3, 7}));
    EXPECT_TRUE(states.find(lecture.id())->isModifiedSinceExport());
    EXPECT_TRUE(state.screenshots().isEmpty());
    EXPECT_EQ(timesOf(services.lastSaved), (QList<double>{1, 3, 7}));
}

TEST_F(FrameCaptureTest, SeekToClearTakesTheNearestClearFrameOrNone)
{
    // Frames before 7 s are blurred; the reader answers with the frame's own time.
    services.frames = [](double seconds, QSize) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(seconds < 7 ? Qt::black : Qt::white);
        return PipelineServices::Frame{image, seconds + 0.04};
    };
    services.blurry = [](const QImage& image) { return image.pixelColor(0, 0) == Qt::black; };
    // Forward from 5.0 in steps of 0.5: 5.5, 6.0 and 6.5 are black and blurred, 7.0 yields the
    // first clear frame.
    EXPECT_EQ(runOrThrow(capture.findClearFrame(QStringLiteral("/m.mp4"), 5.0, +1, 100)), 7.04);
    EXPECT_EQ(services.frameRequests, (QList<double>{5.5, 6.0, 6.5, 7.0}));

    services.frameRequests.clear();
    // Backward from 5.0: 4.5 down to 0.5 is nine requests, all black, so none is found.
    EXPECT_EQ(runOrThrow(capture.findClearFrame(QStringLiteral("/m.mp4"), 5.0, -1, 100)), std::nullopt);
    EXPECT_EQ(services.frameRequests.size(), 9) << "down to 0.5 s; 0 itself is never tested";

    services.frameRequests.clear();
    services.blurry = [](const QImage&) { return true; };
    // Forward from 50 with every frame blurred: 50.5 to 70.0 in steps of 0.5 is 40 requests before
    // it gives up.
    EXPECT_EQ(runOrThrow(capture.findClearFrame(QStringLiteral("/m.mp4"), 50.0, +1, 100)), std::nullopt);
    EXPECT_EQ(services.frameRequests.size(), 40);
    EXPECT_DOUBLE_EQ(services.frameRequests.last(), 70.0);
}
