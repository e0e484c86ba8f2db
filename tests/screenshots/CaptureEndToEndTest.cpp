/*
 * Runs the screenshot capture service end to end on a generated lecture video. makeLecture draws
 * two slides and a picture and has FFmpeg encode them with a black tail into a 28 s video. Each
 * test runs captureScreenshots through runTask, then checks the three expected screenshots, log
 * lines caught from stdout and the progress reports m_recorder collects. The fixture points TMPDIR
 * at a sandbox folder so leftover temporary files can be seen, and hands the service a
 * URLDownloadService configured with /usr/bin as its system search folder.
 */
#include "DrawnPictures.h"
#include "ImportTestSupport.h"
#include "MediaFixtures.h"
#include "TaskRunner.h"
#include "TestPrinters.h"

#include "import/URLDownloadService.h"
#include "platform/threads/ComputeThreadBudget.h"
#include "screenshots/ScreenshotCaptureError.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vellumark;
using vellumark::test::DrawnPictures;
using vellumark::test::ImportSandbox;
using vellumark::test::MediaFixtures;
using vellumark::test::runTask;
using Service = ScreenshotCaptureService;

namespace {

// A lecture: text slides A (0-6 s), B (6-12 s) and A again (12-18 s), a
// picture without text (18-24 s) and a black stretch (24-28 s).
QString makeLecture(const QString& folder, QSize size, const QStringList& encoding, const QString& name)
{
    // Title and line sizes scale with the frame height, for example 72 and 48 at 720 rows.
    const QImage slideA = DrawnPictures::slide(size, QStringLiteral("Photosynthesis overview"),
                                               {QStringLiteral("Light reactions in the thylakoid"), QStringLiteral("Calvin cycle fixes carbon dioxide"),
                                                QStringLiteral("Glucose stores the energy")},
                                               size.height() / 10, size.height() / 15);
    const QImage slideB = DrawnPictures::slide(size, QStringLiteral("Cellular respiration"),
                                               {QStringLiteral("Glycolysis splits sugar molecules"), QStringLiteral("Mitochondria produce adenosine"),
                                                QStringLiteral("Oxygen accepts the electrons")},
                                               size.height() / 10, size.height() / 15);
    // Its difference hash is far (29 and 30 bits) from those of the slides:
    // a picture whose hash came within 17 bits would count as a repeat.
    const QImage picture = DrawnPictures::photograph(size, 1);
    const QString a = folder + QStringLiteral("/a.png");
    const QString b = folder + QStringLiteral("/b.png");
    const QString p = folder + QStringLiteral("/picture.png");
    // The saved PNGs are the stills FFmpeg reads as inputs.
    EXPECT_TRUE(slideA.save(a) && slideB.save(b) && picture.save(p));
    QStringList arguments;
    // Each still loops at 10 frames a second for 6 s, giving A, B, A and the picture across 0–24
    // s.
    for (const QString& still : {a, b, a, p})
        arguments << "-loop" << "1" << "-framerate" << "10" << "-t" << "6" << "-i" << still;
    // A 4 s black source at the same size and frame rate makes up 24–28 s.
    arguments << "-f" << "lavfi" << "-i" << QStringLiteral("color=c=black:s=%1x%2:r=10:d=4").arg(size.width()).arg(size.height());
    // The concat filter joins all five inputs in order into one stream, which goes to the output.
    arguments << "-filter_complex" << "[0:v][1:v][2:v][3:v][4:v]concat=n=5:v=1:a=0,format=yuv420p[v]" << "-map" << "[v]";
    const QString path = folder + QLatin1Char('/') + name;
    // The codec arguments come before the output path, which must be last.
    EXPECT_TRUE(MediaFixtures::runFFmpeg(arguments + encoding + QStringList{path}));
    return path;
}

class CaptureEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_temporary = m_sandbox.root() + QStringLiteral("/tmp");
        QDir().mkpath(m_temporary);
        // Temporary files then land in the sandbox, where tests check that the folder ends up
        // empty.
        qputenv("TMPDIR", QFile::encodeName(m_temporary));
        DownloadServiceConfiguration configuration = m_sandbox.configuration();
        configuration.systemSearchFolders = {QStringLiteral("/usr/bin")};
        m_tools = std::make_unique<URLDownloadService>(configuration);
    }

    // The three screenshots: slide A, slide B and the picture.
    void expectLectureScreenshots(const QList<CapturedScreenshot>& screenshots, QSize frameSize)
    {
        ASSERT_EQ(screenshots.size(), 3);
        EXPECT_GE(screenshots[0].timestamp, 0.0);
        EXPECT_LT(screenshots[0].timestamp, 6.0);
        EXPECT_GE(screenshots[1].timestamp, 6.0);
        EXPECT_LT(screenshots[1].timestamp, 12.0);
        EXPECT_GE(screenshots[2].timestamp, 18.0);
        EXPECT_LT(screenshots[2].timestamp, 24.0);
        for (const CapturedScreenshot& screenshot : screenshots) {
            EXPECT_EQ(screenshot.image.size(), frameSize);
            EXPECT_FALSE(Service::isBlack(screenshot.image));
        }
        // The recognized words are checked in lower case against the titles drawn on the slides.
        EXPECT_TRUE(Service::recognizedWords(screenshots[0].image, 0.6f).contains(QStringLiteral("photosynthesis")));
        EXPECT_TRUE(Service::recognizedWords(screenshots[1].image, 0.6f).contains(QStringLiteral("respiration")));
        EXPECT_FALSE(Service::isTextSlide(screenshots[2].image));
    }

    ImportSandbox m_sandbox;
    QString m_temporary;
    std::unique_ptr<URLDownloadService> m_tools;
    QList<std::pair<QString, double>> m_reports;
    // Appends every progress report with its text and value for later checks.
    Service::ProgressCallback m_recorder = [this](const QString& text, double value) { m_reports.append({text, value}); };
};

} // namespace

TEST_F(CaptureEndToEndTest, SlidesAndAPictureGiveOneScreenshotEachSavedAndLoadedBack)
{
    const QString lecture = makeLecture(m_sandbox.root(), QSize(1280, 720), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50"},
                                        QStringLiteral("lecture.mp4"));
    const Service service(m_tools.get());
    // Stdout is captured so the service's log lines can be checked.
    testing::internal::CaptureStdout();
    auto outcome = runTask<ScreenshotCaptureError>(service.captureScreenshots(lecture, 20, m_recorder, 30, 0.2));
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(outcome.value) << outcome.error->debugDescription().toStdString();
    expectLectureScreenshots(*outcome.value, QSize(1280, 720));

    // The exact wording of the first phase's summary line.
    EXPECT_TRUE(console.contains(QStringLiteral("[screenshots] Phase 1 complete: 57 frames sampled, 0 nil (undecodable)"))) << console.toStdString();
    ASSERT_FALSE(m_reports.isEmpty());
    EXPECT_EQ(m_reports.first().first, QString::fromUtf8("Scanning for scene changes\u2026"));
    // The final report names the count and reaches 1.0.
    EXPECT_EQ(m_reports.last(), (std::pair<QString, double>{QStringLiteral("Captured 3 screenshots."), 1.0}));
    // Progress only ever rises.
    for (qsizetype index = 1; index < m_reports.size(); ++index)
        EXPECT_GE(m_reports[index].second, m_reports[index - 1].second) << m_reports[index].first.toStdString();

    const QUuid lectureID = QUuid::createUuid();
    service.saveScreenshots(*outcome.value, lectureID);
    const QList<CapturedScreenshot> loaded = service.loadScreenshots(lectureID);
    ASSERT_EQ(loaded.size(), 3);
    for (int index = 0; index < 3; ++index) {
        // Timestamps loaded back may differ from the captured ones by up to 5 ms.
        EXPECT_NEAR(loaded[index].timestamp, outcome.value->at(index).timestamp, 0.005 + 1e-9);
        EXPECT_EQ(loaded[index].image.size(), QSize(1280, 720));
    }
    // The capture leaves no file behind in TMPDIR.
    EXPECT_TRUE(QDir(m_temporary).isEmpty());
}

TEST_F(CaptureEndToEndTest, Vp9InWebMGoesThroughATemporaryH264Copy)
{
    // VP9 in WebM at 640x360 takes the transcoding path.
    const QString lecture = makeLecture(m_sandbox.root(), QSize(640, 360),
                                        {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M"}, QStringLiteral("lecture.webm"));
    const Service service(m_tools.get());
    testing::internal::CaptureStdout();
    auto outcome = runTask<ScreenshotCaptureError>(service.captureScreenshots(lecture, 20, m_recorder, 30, 0.2));
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    ASSERT_TRUE(outcome.value) << outcome.error->debugDescription().toStdString();
    // The log names the temporary H.264 copy.
    EXPECT_TRUE(console.contains(QString::fromUtf8("[screenshots] transcode complete \u2192 vellumark_h264_"))) << console.toStdString();
    // The conversion is reported first, at progress 0.
    EXPECT_EQ(m_reports.first(), (std::pair<QString, double>{QString::fromUtf8("Converting video format for screenshot capture\u2026"), 0}));
    expectLectureScreenshots(*outcome.value, QSize(640, 360));
    // The copy is gone, the video stays.
    EXPECT_TRUE(QDir(m_temporary).isEmpty()) << QDir(m_temporary).entryList().join(' ').toStdString();
    // Only the temporary copy is removed; the source video remains.
    EXPECT_TRUE(QFile::exists(lecture));
}

// The capture's threads hold processors of the budget while they work (its
// decoding, its text detection, its frames) and keep to all but two, which
// stay with the transcription beside it and the audio extraction.
TEST_F(CaptureEndToEndTest, TheCaptureHoldsItsShareOfTheProcessorsWhileItRuns)
{
    const int processors = ComputeThreadBudget::processorCount();
    if (processors < 4)
        GTEST_SKIP() << "needs 4 processors, has " << processors;
    const QString lecture = makeLecture(m_sandbox.root(), QSize(1280, 720), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50"},
                                        QStringLiteral("lecture.mp4"));
    const Service service(m_tools.get());
    int mostClaimed = 0;
    QTimer sampler;
    // Samples the budget's claimed count every millisecond and keeps the highest value seen.
    QObject::connect(&sampler, &QTimer::timeout, [&] { mostClaimed = std::max(mostClaimed, ComputeThreadBudget::claimedCount()); });
    sampler.start(1);
    testing::internal::CaptureStdout();
    auto outcome = runTask<ScreenshotCaptureError>(service.captureScreenshots(lecture, 20, m_recorder, 30, 0.2));
    // The captured output is discarded only to end the capture.
    testing::internal::GetCapturedStdout();
    sampler.stop();
    ASSERT_TRUE(outcome.value) << outcome.error->debugDescription().toStdString();
    EXPECT_EQ(outcome.value->size(), 3);
    // At least the scan's decoding and a text detection.
    EXPECT_GE(mostClaimed, 2);
    // The capture never holds more than all processors but two.
    EXPECT_LE(mostClaimed, processors - 2);
    // Every claim is released once the capture has finished.
    EXPECT_EQ(ComputeThreadBudget::claimedCount(), 0);
}
