/*
 * Tests the service's capture run through injected stages. Fake working-file, scene-scan and
 * frame-capture functions stand in for the real stages, while a real two-second clip, made once
 * per suite with ffmpeg, gives the service a file it can open. Each test collects the service's
 * progress callbacks in m_reports through recorder() and captures stdout to check the service's
 * "Phase 1" and "Phase 2" log lines. The cases cover progress texts and fractions, result order
 * when children finish out of order, the concurrency limit, zero-length and unreadable input,
 * removal of a working copy on every exit, and a cancelled scan. One function-local static service
 * serves every test.
 */
#include "MediaFixtures.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include "screenshots/ScreenshotCaptureError.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace vellumark;
using vellumark::test::MediaFixtures;
using vellumark::test::runTask;
using Service = ScreenshotCaptureService;
using FrameResult = Service::FrameResult;

namespace {

// One progress callback. Equality allows 1e-9 so that computed fractions such as 0.6 + 0.4 / 3
// match the service's own arithmetic.
struct Report
{
    QString text;
    double value;
    bool operator==(const Report& other) const { return text == other.text && std::abs(value - other.value) < 1e-9; }
};

// Found by gtest through argument-dependent lookup, so failed comparisons of Report lists print
// readable pairs.
void PrintTo(const Report& report, std::ostream* stream)
{
    *stream << '(' << report.text.toStdString() << ", " << report.value << ')';
}

class CaptureRunTest : public ::testing::Test
{
protected:
    // Builds a 64×36, 10 fps, two-second H.264 clip from ffmpeg's testsrc2 source. The folder, and
    // the clip with it, lives until TearDownTestSuite deletes it. A failing ASSERT_TRUE here only
    // returns from this function.
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        s_clip = s_folder->filePath(QStringLiteral("clip.mp4"));
        ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=2", "-c:v", "libx264", s_clip}));
    }
    static void TearDownTestSuite() { delete s_folder; }

    // The callback appends to this fixture's m_reports, so it must not outlive the test that asked
    // for it.
    Service::ProgressCallback recorder()
    {
        return [this](const QString& text, double value) { m_reports.append(Report{text, value}); };
    }

    // Stages that keep the clip, pick the given times and capture with the
    // given child.
    static Service::CaptureStages stages(QList<double> picks, std::function<FrameResult(int, double)> child)
    {
        Service::CaptureStages result;
        // Returns the path unchanged, so these stages never make a working copy.
        result.workingFile = [](QString path, Service::ProgressCallback) -> QCoro::Task<QString> { co_return path; };
        // Reports half and then full scan progress. The tests expect these as 0.3 and 0.6 overall,
        // so the scan takes the first 60 % of the bar. Every pick takes the visual route.
        result.findSceneChanges = [picks](QString, double, std::function<void(double)> onProgress, std::stop_token) -> QCoro::Task<QList<ScenePick>> {
            onProgress(0.5);
            onProgress(1.0);
            QList<ScenePick> scenes;
            for (double time : picks)
                scenes.append(ScenePick{time, SceneChangeRoute::visual});
            co_return scenes;
        };
        // Overwrites frame.index after the child runs, so a child only has to fill in kind, time
        // and screenshot.
        result.captureFrame = [child](QString, int index, ScenePick picked, double) {
            FrameResult frame = child(index, picked.timeSeconds);
            frame.index = index;
            return frame;
        };
        return result;
    }

    // A 4×4 white frame. The screenshot gets a fresh UUID, the same image in both image fields,
    // and the given time, which the tests read back as timestamp.
    static FrameResult captured(double time)
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::white);
        FrameResult result;
        result.kind = FrameResult::Kind::captured;
        result.timeSeconds = time;
        result.screenshot = CapturedScreenshot{QUuid::createUuid(), image, image, time};
        return result;
    }

    static Service& service()
    {
        // Built on first use and shared by every test of this fixture.
        static Service instance;
        return instance;
    }

    QList<Report> m_reports;
    static inline QTemporaryDir* s_folder = nullptr;
    static inline QString s_clip;
};

// The single character U+2026 used in the service's progress texts.
const QString ellipsis = QString::fromUtf8("\u2026");

} // namespace

TEST_F(CaptureRunTest, ProgressAndOrderForNoneOneAndThreePicksFinishingOutOfOrder)
{
    struct Case
    {
        QList<double> picks;
        QList<Report> capturing;
    };
    // With n picks, each finished child moves the bar by 0.4 / n from 0.6. For three picks that
    // gives 0.733…, 0.866… and 1.0, whose percentages are shown truncated as 33, 66 and 100. With
    // no picks there is no percentage line at all.
    const Case cases[] = {
        {{}, {{"Capturing 0 screenshots" + ellipsis, 0.6}, {"Captured 0 screenshots.", 1.0}}},
        {{4.0}, {{"Capturing 1 screenshot" + ellipsis, 0.6}, {"Capturing screenshots" + ellipsis + " 100%", 1.0}, {"Captured 1 screenshot.", 1.0}}},
        {{1.0, 2.0, 3.0},
         {{"Capturing 3 screenshots" + ellipsis, 0.6},
          {"Capturing screenshots" + ellipsis + " 33%", 0.6 + 0.4 / 3},
          {"Capturing screenshots" + ellipsis + " 66%", 0.6 + 0.8 / 3},
          {"Capturing screenshots" + ellipsis + " 100%", 1.0},
          {"Captured 3 screenshots.", 1.0}}},
    };
    for (const Case& testCase : cases) {
        m_reports.clear();
        // The children that run at once end in reverse order: each waits
        // for the one after it (all three where the machine runs three
        // children at once; one at a time they can only end in order).
        auto finished = std::make_shared<std::array<QSemaphore, 3>>();
        // The number of children the service can have running together in this case: for three
        // picks on a machine allowing four, it is three.
        const qsizetype atOnce = std::min<qsizetype>(testCase.picks.size(), Service::concurrentCaptureCount());
        auto child = [finished, atOnce](int index, double picked) {
            // Child i waits up to 60 s for child i + 1 to release its semaphore, and the last
            // child of a batch waits for nobody. With three at once, the children end in the order
            // 2, 1, 0. If the service ran fewer at once than concurrentCaptureCount reports, this
            // wait would time out.
            if (index + 1 < atOnce && !(*finished)[size_t(index + 1)].tryAcquire(1, 60'000))
                ADD_FAILURE() << "child " << index + 1 << " never finished";
            // Adding 0.1 to each time shows that the returned screenshots are the children's, not
            // the scan's.
            FrameResult result = captured(picked + 0.1);
            (*finished)[size_t(index)].release();
            return result;
        };
        // The service's summary line goes to stdout, which is captured here and compared below.
        testing::internal::CaptureStdout();
        auto outcome = runTask<ScreenshotCaptureError>(service().captureScreenshots(s_clip, recorder(), stages(testCase.picks, child)));
        const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
        ASSERT_TRUE(outcome.value) << testCase.picks.size();
        QList<double> times;
        for (const CapturedScreenshot& screenshot : *outcome.value)
            times.append(screenshot.timestamp);
        QList<double> expectedTimes;
        for (double pick : testCase.picks)
            expectedTimes.append(pick + 0.1);
        // The children finish in reverse, yet the screenshots must come back in pick order.
        EXPECT_EQ(times, expectedTimes);

        // Every case opens with the three scan reports; only the capture-stage reports differ.
        QList<Report> expected{{"Scanning for scene changes" + ellipsis, 0}, {"Scanning" + ellipsis + " 50%", 0.3}, {"Scanning" + ellipsis + " 100%", 0.6}};
        expected += testCase.capturing;
        EXPECT_EQ(m_reports, expected) << testCase.picks.size() << " picks";
        // With no picks the service logs no Phase 2 summary; otherwise it logs "n/n kept" with
        // zero failures.
        if (testCase.picks.isEmpty())
            EXPECT_FALSE(console.contains(QStringLiteral("Phase 2"))) << console.toStdString();
        else
            EXPECT_TRUE(console.contains(QString::fromUtf8("[screenshots] Phase 2 complete: %1/%1 kept \u2014 0 decode failures, 0 too dark").arg(testCase.picks.size())))
                << console.toStdString();
    }
}

TEST_F(CaptureRunTest, AtMostFourChildrenRunAndEachFinishedChildStartsTheNext)
{
    auto running = std::make_shared<std::atomic<int>>(0);
    auto peak = std::make_shared<std::atomic<int>>(0);
    auto gate = std::make_shared<QSemaphore>(0);
    // Four at once where the machine has six processors or more, fewer on a
    // smaller one.
    const int width = Service::concurrentCaptureCount();
    // The service allows between one and four captures at once, depending on the processor count.
    ASSERT_GE(width, 1);
    ASSERT_LE(width, 4);
    auto child = [running, peak, gate, width](int index, double picked) {
        // Counts this child as running and raises peak to at least that count.
        // compare_exchange_weak reloads seen when it fails, so the loop ends once peak is at least
        // now.
        const int now = ++*running;
        int seen = peak->load();
        while (now > seen && !peak->compare_exchange_weak(seen, now)) {
        }
        // The first children wait until as many as may run are running.
        if (index < width && now == width)
            gate->release(width - 1);
        else if (index < width && !gate->tryAcquire(1, 60'000))
            ADD_FAILURE() << width << " children never ran at once";
        // Counted down before returning, so later children see only the children still running.
        --*running;
        // Kept, undecodable and black frames are tallied apart.
        if (index % 3 == 1) {
            FrameResult failed;
            failed.kind = FrameResult::Kind::decodeFailed;
            failed.timeSeconds = picked;
            return failed;
        }
        if (index % 3 == 2) {
            FrameResult dark;
            dark.kind = FrameResult::Kind::black;
            dark.timeSeconds = picked;
            return dark;
        }
        return captured(picked);
    };
    testing::internal::CaptureStdout();
    auto outcome = runTask<ScreenshotCaptureError>(service().captureScreenshots(s_clip, recorder(), stages({0.5, 1, 1.5, 2, 2.5, 3, 3.5}, child)));
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(outcome.value);
    // A peak equal to width shows the service started width children at once and never more.
    EXPECT_EQ(peak->load(), width);
    ASSERT_EQ(outcome.value->size(), 3);
    EXPECT_EQ(outcome.value->at(0).timestamp, 0.5);
    EXPECT_EQ(outcome.value->at(1).timestamp, 2.0);
    EXPECT_EQ(outcome.value->at(2).timestamp, 3.5);
    // The summary counts every outcome: 3 kept + 2 failures + 2 dark = 7 picks.
    EXPECT_TRUE(console.contains(QString::fromUtf8("[screenshots] Phase 2 complete: 3/7 kept \u2014 2 decode failures, 2 too dark"))) << console.toStdString();
    // The closing count covers only the kept screenshots.
    EXPECT_EQ(m_reports.last(), (Report{"Captured 3 screenshots.", 1.0}));
}

TEST_F(CaptureRunTest, ZeroDurationGivesNothingWithoutTextsOfItsOwn)
{
    QTemporaryDir folder;
    const QString silent = folder.filePath(QStringLiteral("silent.wav"));
    // A zero-length WAV gives the service a file it can open but whose duration is zero.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "anullsrc=r=8000", "-t", "0", silent}));
    bool scanned = false;
    Service::CaptureStages fake = stages({1.0}, [](int, double picked) { return captured(picked); });
    // Records whether the scan was ever called. The lambda holds a reference, so it is only used
    // within this test.
    fake.findSceneChanges = [&scanned](QString, double, std::function<void(double)>, std::stop_token) -> QCoro::Task<QList<ScenePick>> {
        scanned = true;
        co_return QList<ScenePick>{};
    };
    // A zero duration must end the run before any stage reports progress or the scan starts.
    auto outcome = runTask<ScreenshotCaptureError>(service().captureScreenshots(silent, recorder(), fake));
    ASSERT_TRUE(outcome.value);
    EXPECT_TRUE(outcome.value->isEmpty());
    EXPECT_TRUE(m_reports.isEmpty());
    EXPECT_FALSE(scanned);

    // A file that cannot be opened throws the media error.
    const QString broken = folder.filePath(QStringLiteral("broken.mp4"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a video at all");
    file.close();
    // Reuses the same fake stages, so only the service's own opening of the file can fail here.
    auto failed = runTask<ScreenshotCaptureError>(service().captureScreenshots(broken, recorder(), fake));
    ASSERT_TRUE(failed.error);
    // Content that no decoder can read is reported as a media error, not as a read failure.
    EXPECT_EQ(failed.error->kind(), ScreenshotCaptureError::Kind::media);
}

TEST_F(CaptureRunTest, TemporaryCopyIsRemovedOnEveryWayOutAndTheVideoNever)
{
    enum class Ending { cancelledBeforeOpening, cancelledAfterScan, scanFails, completes };
    struct Case
    {
        const char* name;
        Ending ending;
        bool makesCopy;
    };
    // The cases cover cancellation before opening, cancellation after the scan, a throwing scan
    // and completion, each with a working copy, plus two cases where the working file is the video
    // itself.
    const Case cases[] = {
        {"cancelled before opening", Ending::cancelledBeforeOpening, true},
        {"cancelled after the scan", Ending::cancelledAfterScan, true},
        {"scan throws", Ending::scanFails, true},
        {"completes", Ending::completes, true},
        {"completes without copy", Ending::completes, false},
        {"cancelled without copy", Ending::cancelledAfterScan, false},
    };
    for (const Case& testCase : cases) {
        QTemporaryDir folder;
        const QString video = folder.filePath(QStringLiteral("video.mp4"));
        // The working-copy stage writes here, beside the video, so each case's temporary folder
        // removes any leftover copy.
        const QString copy = folder.filePath(QStringLiteral("vellumark_h264_copy.mp4"));
        ASSERT_TRUE(QFile::copy(s_clip, video));
        std::stop_source stop;
        // A stop requested before the call must end the run with a cancellation error.
        if (testCase.ending == Ending::cancelledBeforeOpening)
            stop.request_stop();
        Service::CaptureStages fake = stages({1.0}, [](int, double picked) { return captured(picked); });
        // Captures testCase, copy and stop by reference; the run finishes inside this iteration,
        // so the references stay valid.
        fake.workingFile = [&](QString path, Service::ProgressCallback) -> QCoro::Task<QString> {
            if (!testCase.makesCopy)
                co_return path;
            QFile::copy(path, copy);
            co_return copy;
        };
        // Throws an EIO read failure, or requests stop only after it has scanned, so the service
        // must notice cancellation between the scan and the capture.
        fake.findSceneChanges = [&](QString, double, std::function<void(double)>, std::stop_token) -> QCoro::Task<QList<ScenePick>> {
            if (testCase.ending == Ending::scanFails)
                throw ScreenshotCaptureError::readFailure(EIO, QStringLiteral("scan"));
            if (testCase.ending == Ending::cancelledAfterScan)
                stop.request_stop();
            co_return QList<ScenePick>{{1.0, SceneChangeRoute::visual}};
        };
        // The stop token is the fourth argument; the other tests call the overload without one.
        auto outcome = runTask<ScreenshotCaptureError>(service().captureScreenshots(video, recorder(), fake, stop.get_token()));
        switch (testCase.ending) {
        case Ending::cancelledBeforeOpening:
        case Ending::cancelledAfterScan:
            ASSERT_TRUE(outcome.error) << testCase.name;
            EXPECT_EQ(outcome.error->kind(), ScreenshotCaptureError::Kind::cancelled) << testCase.name;
            break;
        case Ending::scanFails:
            ASSERT_TRUE(outcome.error) << testCase.name;
            EXPECT_EQ(outcome.error->kind(), ScreenshotCaptureError::Kind::fileReadFailed) << testCase.name;
            break;
        case Ending::completes:
            ASSERT_TRUE(outcome.value) << testCase.name;
            EXPECT_EQ(outcome.value->size(), 1) << testCase.name;
            break;
        }
        // Whatever the ending, the working copy is gone and the original video is untouched.
        EXPECT_FALSE(QFile::exists(copy)) << testCase.name;
        EXPECT_TRUE(QFile::exists(video)) << testCase.name;
    }
}

TEST_F(CaptureRunTest, CancelledScanThrowsWithoutItsClosingLine)
{
    std::stop_source stop;
    stop.request_stop();
    testing::internal::CaptureStdout();
    // The token is already stopped, so the scan has to give up before it starts its work.
    auto outcome = runTask<ScreenshotCaptureError>(service().findSceneChanges(s_clip, 2.0, 20, 30, 0.2, [](double) {}, stop.get_token()));
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), ScreenshotCaptureError::Kind::cancelled);
    // A cancelled scan must not print its Phase 1 summary.
    EXPECT_FALSE(console.contains(QStringLiteral("Phase 1"))) << console.toStdString();
}
