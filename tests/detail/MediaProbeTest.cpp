#include "MediaFixtures.h"

#include "detail/MediaProbe.h"

#include "TestPrinters.h"

#include <QColor>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

QStringList barsInput(const char* size, double seconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size).arg(seconds)};
}

} // namespace

TEST(MediaProbeTest, ClipsOfEveryKind)
{
    QTemporaryDir folder;
    const QString h264 = folder.filePath("lecture.mp4");
    const QString vp9 = folder.filePath("lecture.webm");
    const QString rotated = folder.filePath("phone.mp4");
    const QString audioOnly = folder.filePath("talk.m4a");
    ASSERT_TRUE(MediaFixtures::runFFmpeg(barsInput("320x180", 3) + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", h264}));
    // A VP9 stream copied into an MP4 container keeps its own codec tag.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(barsInput("320x180", 2) + QStringList{"-c:v", "libvpx-vp9", "-b:v", "200k", vp9}));
    const QString vp9InMp4 = folder.filePath("copied.mp4");
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-i", vp9, "-c", "copy", vp9InMp4}));
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-i", h264, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated}));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 2) + QStringList{"-c:a", "aac", audioOnly}));

    struct Case
    {
        QString path;
        std::optional<QString> tag;
        std::optional<QSize> resolution;
        bool playsDirectly;
        double duration;
    };
    const Case cases[] = {
        {h264, QStringLiteral("avc1"), QSize(320, 180), true, 3},
        {vp9, QStringLiteral("vp09"), QSize(320, 180), false, 2},
        {vp9InMp4, QStringLiteral("vp09"), QSize(320, 180), false, 2},
        {rotated, QStringLiteral("avc1"), QSize(180, 320), true, 3},
        {audioOnly, std::nullopt, std::nullopt, true, 2},
    };
    for (const Case& c : cases) {
        const MediaProbe::Result result = MediaProbe::probe(c.path);
        const std::string name = QFileInfo(c.path).fileName().toStdString();
        EXPECT_TRUE(result.fileExists) << name;
        EXPECT_EQ(result.fileSizeBytes, QFileInfo(c.path).size()) << name;
        EXPECT_NEAR(result.durationSeconds, c.duration, 0.2) << name;
        EXPECT_EQ(result.codecTag, c.tag) << name;
        EXPECT_EQ(result.resolution, c.resolution) << name;
        EXPECT_EQ(result.playsDirectly, c.playsDirectly) << name;
        EXPECT_EQ(result.videoTrack, c.resolution ? MediaProbe::Result::VideoTrack::present : MediaProbe::Result::VideoTrack::absent)
            << name;
    }

    // A file written as a stream tells no duration: it lasts at least to its
    // last frame, which is read whole with its time.
    for (const MediaFixtures::EndingShape& shape : MediaFixtures::endingShapes()) {
        if (QLatin1String(shape.fileName) != QLatin1String("streamed.mkv"))
            continue;
        const QString streamed = MediaFixtures::makeEndingShape(shape, folder.path());
        ASSERT_FALSE(streamed.isEmpty());
        const MediaProbe::Result result = MediaProbe::probe(streamed);
        const std::optional<double> probed = MediaFixtures::probedLastFrameSeconds(streamed);
        ASSERT_TRUE(result.lastFrameSeconds && probed);
        EXPECT_NEAR(*result.lastFrameSeconds, *probed, 1e-3);
        EXPECT_GE(result.durationSeconds, *result.lastFrameSeconds);
        const std::optional<MediaProbe::LastFrame> last = MediaProbe::lastFrame(streamed, QSize(64, 36));
        ASSERT_TRUE(last.has_value());
        EXPECT_NEAR(last->seconds, *probed, 1e-3);
        const QColor colour = last->picture.pixelColor(last->picture.rect().center());
        EXPECT_GT(colour.blue(), 2 * std::max(colour.red(), colour.green())) << colour.name().toStdString();
    }

    const std::optional<QImage> title = MediaProbe::titleFrame(rotated, 3);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->size(), QSize(180, 320)) << "upright, never scaled up";
    EXPECT_EQ(MediaProbe::titleFrame(audioOnly, 2), std::nullopt);
    EXPECT_EQ(MediaProbe::resolutionText(QSize(1080, 1920)), QStringLiteral("1080 × 1920"));

    const MediaProbe::Result missing = MediaProbe::probe(folder.filePath("gone.mp4"));
    EXPECT_FALSE(missing.fileExists);
    EXPECT_EQ(missing.fileSizeBytes, std::nullopt);
    EXPECT_EQ(missing.durationSeconds, 0);
}
