/*
 * Builds small media files with FFmpeg in a temporary folder and checks what MediaProbe::probe
 * reports for each one against a single table of expected values. Each file tests one difference:
 * container, codec, rotation, track layout, start offset or damage. Most fixtures are derived from
 * the first H.264 clip, so the generation steps must run in the order written. After the table,
 * the test checks a stream-written file against an independently probed last-frame time and a
 * sampled last picture. It also checks the upright title frame of the rotated clip, the resolution
 * label, and the result for a path that does not exist.
 */
#include "MediaFixtures.h"

#include "detail/MediaProbe.h"

#include "TestPrinters.h"

#include <QColor>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

// Builds FFmpeg arguments for a synthetic lavfi test pattern at 25 frames per second, with size as
// a "WxH" string. For example, barsInput("320x180", 3) yields a three-second, 75-frame source.
QStringList barsInput(const char* size, double seconds)
{
    return {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1:rate=25:duration=%2").arg(size).arg(seconds)};
}

} // namespace

TEST(MediaProbeTest, ClipsOfEveryKind)
{
    // Every fixture lives in this folder, which is removed when the test ends.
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
    // The rotation is written only as stream metadata with a stream copy, so the coded frames stay
    // 320 × 180 while the table expects the display size 180 × 320.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-i", h264, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated}));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 2) + QStringList{"-c:a", "aac", audioOnly}));
    // A camcorder's MPEG-TS tags its H.264 stream with a stream type, not a
    // codec name; the player is given an MP4 of it.
    const QString transportStream = folder.filePath("camcorder.m2ts");
    // The transport stream keeps the same H.264 data and duration as h264; the table expects the
    // same tag and size but rewrappedAsMP4 as the player container.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-i", h264, "-c", "copy", "-f", "mpegts", transportStream}));
    // An audio file's cover picture is no picture of its own.
    const QString coverArt = folder.filePath("talk.mp3");
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 2)
                                         + QStringList{"-f", "lavfi", "-i", "testsrc2=size=64x64:duration=0.04", "-map", "0:a", "-map",
                                                       "1:v", "-c:a", "libmp3lame", "-c:v", "mjpeg", "-disposition:v", "attached_pic",
                                                       coverArt}));
    // A picture that begins a second after the sound.
    const QString latePicture = folder.filePath("late.mp4");
    // setpts moves every video timestamp later by 1/TB, which is one second in time-base units.
    // The picture therefore begins at 1 s while the three-second tone keeps the duration at 3, and
    // the table expects a first frame near 1.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 3) + barsInput("320x180", 2)
                                         + QStringList{"-map", "0:a", "-map", "1:v", "-filter:v", "setpts=PTS+1/TB", "-c:v", "libx264",
                                                       "-pix_fmt", "yuv420p", "-c:a", "aac", latePicture}));
    // A readable header over noise: not one frame decodes.
    QFile h264File(h264);
    ASSERT_TRUE(h264File.open(QIODevice::ReadOnly));
    QByteArray bytes = h264File.readAll();
    // The damaged copy needs the media payload to lie before the index, so the overwrite below
    // leaves the header and index intact; the assertion guards that layout.
    const qsizetype mediaData = bytes.indexOf("mdat");
    ASSERT_LT(mediaData, bytes.indexOf("moov"));
    // Overwrites everything between the payload tag and the index tag with a fixed, repeatable
    // pattern. Track, codec and size can still be read from the index, but no frame decodes, so
    // the table expects no first-frame time for this file.
    for (qsizetype index = mediaData + 4; index < bytes.indexOf("moov") - 4; ++index)
        bytes[index] = char((index * 7919 + 13) % 251);
    const QString noise = folder.filePath("noise.mp4");
    QFile noiseFile(noise);
    ASSERT_TRUE(noiseFile.open(QIODevice::WriteOnly));
    noiseFile.write(bytes);
    noiseFile.close();
    const QString unreadable = folder.filePath("unreadable.mp4");
    QFile unreadableFile(unreadable);
    ASSERT_TRUE(unreadableFile.open(QIODevice::WriteOnly));
    // Only the second half of the damaged bytes is kept, so the file's start is gone. The table
    // expects no tag, no size, zero duration and an unknown video track, while fileExists stays
    // true.
    unreadableFile.write(bytes.mid(bytes.size() / 2));
    unreadableFile.close();

    using VideoTrack = MediaProbe::Result::VideoTrack;
    using Container = MediaProbe::Result::PlayerContainer;
    // One expected probe result per fixture. The container defaults to asItIs, so only the
    // transport-stream row names another value.
    struct Case
    {
        QString path;
        std::optional<QString> tag;
        std::optional<QSize> resolution;
        bool playsDirectly;
        double duration;
        VideoTrack videoTrack;
        std::optional<double> firstFrame;
        Container container = Container::asItIs;
    };
    const Case cases[] = {
        {h264, QStringLiteral("avc1"), QSize(320, 180), true, 3, VideoTrack::present, 0},
        {vp9, QStringLiteral("vp09"), QSize(320, 180), false, 2, VideoTrack::present, 0},
        {vp9InMp4, QStringLiteral("vp09"), QSize(320, 180), false, 2, VideoTrack::present, 0},
        {rotated, QStringLiteral("avc1"), QSize(180, 320), true, 3, VideoTrack::present, 0},
        {audioOnly, std::nullopt, std::nullopt, true, 2, VideoTrack::absent, std::nullopt},
        {transportStream, QStringLiteral("avc1"), QSize(320, 180), true, 3, VideoTrack::present, 0, Container::rewrappedAsMP4},
        {coverArt, std::nullopt, std::nullopt, true, 2, VideoTrack::absent, std::nullopt},
        {latePicture, QStringLiteral("avc1"), QSize(320, 180), true, 3, VideoTrack::present, 1},
        {noise, QStringLiteral("avc1"), QSize(320, 180), true, 3, VideoTrack::present, std::nullopt},
        {unreadable, std::nullopt, std::nullopt, true, 0, VideoTrack::unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        const MediaProbe::Result result = MediaProbe::probe(c.path);
        const std::string name = QFileInfo(c.path).fileName().toStdString();
        EXPECT_TRUE(result.fileExists) << name;
        EXPECT_EQ(result.fileSizeBytes, QFileInfo(c.path).size()) << name;
        // Durations are compared within 0.2 s, since encoding can round a clip's length to whole
        // frames or audio packets.
        EXPECT_NEAR(result.durationSeconds, c.duration, 0.2) << name;
        EXPECT_EQ(result.codecTag, c.tag) << name;
        EXPECT_EQ(result.resolution, c.resolution) << name;
        EXPECT_EQ(result.playsDirectly, c.playsDirectly) << name;
        EXPECT_EQ(result.videoTrack, c.videoTrack) << name;
        EXPECT_EQ(result.playerContainer, c.container) << name;
        // Presence of a first frame is checked on its own, so a probe that reports a time where
        // the table expects none fails even though the value check below is then skipped.
        EXPECT_EQ(result.firstFrameSeconds.has_value(), c.firstFrame.has_value()) << name;
        if (result.firstFrameSeconds && c.firstFrame)
            EXPECT_NEAR(*result.firstFrameSeconds, *c.firstFrame, 0.05) << name;
    }

    // A file written as a stream tells no duration: it lasts at least to its
    // last frame, which is read whole with its time.
    for (const MediaFixtures::EndingShape& shape : MediaFixtures::endingShapes()) {
        // From the shared fixture list, only the streamed Matroska shape is used; makeEndingShape
        // writes it into the same temporary folder.
        if (QLatin1String(shape.fileName) != QLatin1String("streamed.mkv"))
            continue;
        const QString streamed = MediaFixtures::makeEndingShape(shape, folder.path());
        ASSERT_FALSE(streamed.isEmpty());
        const MediaProbe::Result result = MediaProbe::probe(streamed);
        const std::optional<double> probed = MediaFixtures::probedLastFrameSeconds(streamed);
        ASSERT_TRUE(result.lastFrameSeconds && probed);
        EXPECT_NEAR(*result.lastFrameSeconds, *probed, 1e-3);
        // With no stored duration, the reported duration must not fall below the last frame's
        // time.
        EXPECT_GE(result.durationSeconds, *result.lastFrameSeconds);
        // lastFrame is asked for a 64 × 36 picture; its time must match the independent probe to
        // within a millisecond, like the probe result above.
        const std::optional<MediaProbe::LastFrame> last = MediaProbe::lastFrame(streamed, QSize(64, 36));
        ASSERT_TRUE(last.has_value());
        EXPECT_NEAR(last->seconds, *probed, 1e-3);
        const QColor colour = last->picture.pixelColor(last->picture.rect().center());
        // The centre pixel of that fixture's last frame must be clearly blue: its blue channel
        // must exceed twice the larger of red and green.
        EXPECT_GT(colour.blue(), 2 * std::max(colour.red(), colour.green())) << colour.name().toStdString();
    }

    // The rotated clip is asked for its title frame with 3 passed; the result must come back at
    // its upright display size of 180 × 320, not enlarged.
    const std::optional<QImage> title = MediaProbe::titleFrame(rotated, 3);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->size(), QSize(180, 320)) << "upright, never scaled up";
    // A file without a picture track yields no title frame.
    EXPECT_EQ(MediaProbe::titleFrame(audioOnly, 2), std::nullopt);
    EXPECT_EQ(MediaProbe::resolutionText(QSize(1080, 1920)), QStringLiteral("1080 × 1920"));

    // A missing path still yields a Result: no existence, no size and zero duration.
    const MediaProbe::Result missing = MediaProbe::probe(folder.filePath("gone.mp4"));
    EXPECT_FALSE(missing.fileExists);
    EXPECT_EQ(missing.fileSizeBytes, std::nullopt);
    EXPECT_EQ(missing.durationSeconds, 0);
}
