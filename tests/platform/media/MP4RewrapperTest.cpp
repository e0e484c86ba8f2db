/*
 * Checks that MP4Rewrapper::rewrap copies MPEG-TS, M2TS and AVI sources into an MP4 whose frames,
 * last-frame time, duration and sound times match the source, as VideoFrameReader and AudioReader
 * read it. It also checks that playsOnlyRewrapped picks only the AVI with B-frames, and that a
 * rewrap that fails or is stopped leaves the folder as it was. The helpers beepSeconds and
 * framesAt read source and copy the same way, so most checks compare the two readings rather than
 * fixed numbers. Each test keeps its files in a QTemporaryDir.
 */
#include "MediaFixtures.h"
#include "TestPrinters.h"

#include "platform/media/AudioReader.h"
#include "platform/media/MP4Rewrapper.h"
#include "platform/media/VideoFrameReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace vellumark;
using vellumark::test::MediaFixtures;

namespace {

// The time of the first sample of the beep, on the reader's timeline.
std::optional<double> beepSeconds(const QString& path)
{
    // Returns the first sample louder than 0.2 as seconds on the reader's timeline. It gives
    // nullopt when opening or reading fails or the sound ends without one. The generated beep
    // peaks at 0.8 and is silent elsewhere; at 48000 Hz, sample 57600 would give 1.2 s.
    MediaResult<MediaAsset> asset = MediaAsset::open(path);
    if (!asset)
        return std::nullopt;
    MediaResult<AudioReader> reader = AudioReader::open(std::move(asset.value()));
    if (!reader)
        return std::nullopt;
    std::vector<float> chunk(4000);
    // Counts the samples of earlier chunks, so an index within a chunk becomes a position in the
    // whole sound.
    int64_t read = 0;
    while (true) {
        MediaResult<int64_t> count = reader.value().read(chunk.data(), int64_t(chunk.size()));
        // A read of 0 samples is the end of the sound, reached without a beep.
        if (!count || count.value() == 0)
            return std::nullopt;
        for (int64_t index = 0; index < count.value(); ++index) {
            if (std::abs(chunk[size_t(index)]) > 0.2f)
                return double(read + index) / reader.value().sampleRateHertz();
        }
        read += count.value();
    }
}

// One frame as read: its time in seconds and its image, compared pixel for pixel between source
// and copy.
struct Frame
{
    double seconds = 0;
    QImage picture;
};

// The frames shown at the times, as the application reads them.
std::vector<std::optional<Frame>> framesAt(const QString& path, const QList<double>& times)
{
    // Stays empty if the reader does not open.
    std::vector<std::optional<Frame>> frames;
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
    if (!reader)
        return frames;
    // A zero tolerance and a fixed 160x90 output size make source and copy images comparable. The
    // callback appends one entry per call, nullopt where no frame came back, and always returns
    // true.
    reader.value().scan(times, FrameTolerance{0, 0}, QSize(160, 90), [&](int, double, std::optional<DecodedVideoFrame> frame) {
        frames.push_back(frame ? std::optional<Frame>(Frame{frame->timeSeconds, frame->image}) : std::nullopt);
        return true;
    });
    return frames;
}

QStringList folderEntries(const QString& folder)
{
    // Hidden and system entries are listed too, because the temporary name pattern begins with a
    // dot and a file named from it would otherwise go unseen.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The name pattern handed to every rewrap; its leading dot is why folderEntries lists hidden
// entries.
const QString temporaryTemplate = QStringLiteral(".copy.mp4.vellumark-tmp-XXXXXX");

} // namespace

// Whatever time an MPEG-TS file's streams begin at, and whatever its sound,
// the MP4 shows the same frame at each time, its last frame at the same
// time, and its sound at the same time, as the application reads them in
// the source; the picture is copied, not encoded again.
TEST(MP4RewrapperTest, TheCopyKeepsEveryTimeOfTheSourceFromItsStart)
{
    QTemporaryDir folder;
    // Three seconds of moving picture with B-frames, under sound that beeps
    // at 1.2 s.
    const QStringList input{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=3", "-f", "lavfi", "-i",
                            "aevalsrc='if(between(t\\,1.2\\,1.25)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:d=3"};
    // A keyframe every 25 frames (1 s at 25 fps) and up to two B-frames, so decode order differs
    // from display order and the copy must keep each frame's own presentation time.
    const QStringList h264{"-c:v", "libx264", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p"};
    struct Case
    {
        const char* name;
        const char* fileName;
        QStringList arguments;
    };
    const std::vector<Case> cases{
        {"streams from 1.4 s, as ffmpeg writes MPEG-TS", "default.ts", input + h264 + QStringList{"-c:a", "aac"}},
        {"streams from 101 s, two sounds of MPEG audio", "broadcast.ts",
         input + QStringList{"-map", "0:v", "-map", "1:a", "-map", "1:a"} + h264
             + QStringList{"-c:a:0", "mp2", "-c:a:1", "aac", "-output_ts_offset", "101"}},
        {"a camcorder's M2TS with AC-3 sound", "camcorder.m2ts",
         input + h264 + QStringList{"-c:a", "ac3", "-mpegts_m2ts_mode", "1", "-f", "mpegts"}},
        {"HEVC", "hevc.ts", input + QStringList{"-c:v", "libx265", "-x265-params", "log-level=none", "-c:a", "aac"}},
        {"AAC in LATM, which an MP4 does not hold", "latm.ts",
         input + h264 + QStringList{"-c:a", "aac", "-mpegts_flags", "latm"}},
    };
    // 0 checks the first frame, and 2.96 the last of the 75 frames that 3 s at 25 fps gives.
    const QList<double> times{0, 0.3, 1.01, 1.55, 2.2, 2.96};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = folder.filePath(QString::fromLatin1(c.fileName));
        // The source is written at each turn and removed at its end, so the folder check below
        // sees only this case's files.
        ASSERT_TRUE(MediaFixtures::runFFmpeg(c.arguments + QStringList{source}));
        const QString copy = folder.filePath(QStringLiteral("copy.mp4"));
        const std::optional<MP4Rewrapper::Failure> failure = MP4Rewrapper::rewrap(source, copy, temporaryTemplate);
        // gtest evaluates the streamed message only when the assertion fails, so failure is
        // dereferenced only when it holds a value.
        ASSERT_FALSE(failure) << failure->detail.toStdString();

        MediaResult<MediaAsset> copied = MediaAsset::open(copy);
        ASSERT_TRUE(copied) << copied.error().detail().toStdString();
        // The copy must be in an MP4 container, not the source's format under a new name.
        EXPECT_TRUE(copied.value().formatName().contains(QLatin1String("mp4")));
        MediaResult<MediaAsset> original = MediaAsset::open(source);
        ASSERT_TRUE(original);
        ASSERT_EQ(copied.value().videoStreams().size(), 1);
        // The same codec on both sides, together with pixel-identical frames below, shows the
        // picture was copied rather than encoded again.
        EXPECT_EQ(copied.value().videoStreams().first().codecName, original.value().videoStreams().first().codecName);
        EXPECT_NEAR(copied.value().durationSeconds(), original.value().durationSeconds(), 0.05);

        const std::vector<std::optional<Frame>> expected = framesAt(source, times);
        const std::vector<std::optional<Frame>> shown = framesAt(copy, times);
        ASSERT_EQ(shown.size(), expected.size());
        for (size_t index = 0; index < expected.size(); ++index) {
            ASSERT_TRUE(expected[index] && shown[index]) << "at " << times[int(index)] << " s";
            // 0.0001 s allows only rounding between time bases, far less than the 0.04 s between
            // frames.
            EXPECT_NEAR(shown[index]->seconds, expected[index]->seconds, 0.0001) << "at " << times[int(index)] << " s";
            EXPECT_EQ(shown[index]->picture, expected[index]->picture) << "at " << times[int(index)] << " s";
        }
        MediaResult<VideoFrameReader> copyReader = VideoFrameReader::open(copy);
        MediaResult<VideoFrameReader> sourceReader = VideoFrameReader::open(source);
        ASSERT_TRUE(copyReader && sourceReader);
        // The last frame's time is read apart from the scan and must match as well.
        const std::optional<double> copyLast = copyReader.value().lastFrameSeconds();
        const std::optional<double> sourceLast = sourceReader.value().lastFrameSeconds();
        ASSERT_TRUE(copyLast && sourceLast);
        EXPECT_NEAR(*copyLast, *sourceLast, 0.0001);

        const std::optional<double> sourceBeep = beepSeconds(source);
        const std::optional<double> copyBeep = beepSeconds(copy);
        ASSERT_TRUE(sourceBeep && copyBeep);
        // The beep must sit at 1.2 s in the source even when its streams start at 1.4 s or 101 s,
        // so the reader's timeline starts at the file's start; the copy must then match it within
        // 0.1 ms.
        EXPECT_NEAR(*sourceBeep, 1.2, 0.03);
        EXPECT_NEAR(*copyBeep, *sourceBeep, 0.0001);
        // The folder must hold only the source and the copy; sorting puts the expected names in
        // the order entryList lists them by name.
        QStringList written{QStringLiteral("copy.mp4"), QString::fromLatin1(c.fileName)};
        written.sort();
        EXPECT_EQ(folderEntries(folder.path()), written) << "nothing else is left";
        // Removed so the next case starts from an empty folder and can reuse the name copy.mp4.
        QFile::remove(source);
        QFile::remove(copy);
    }
}

// MPEG-TS recordings whose picture the demuxer's first look at the file
// does not find (its size unknown): a picture that begins 8 s, 30 s or ten
// minutes after the sound, and a recording joined between keyframes 10 s
// apart. The file opens with the picture's size, and its copy shows the
// frames of the source at their times.
TEST(MP4RewrapperTest, APictureTheFirstLookMissesOpensWithItsSizeAndIsRewrapped)
{
    QTemporaryDir folder;
    struct Case
    {
        const char* name;
        QString path;
        QList<double> times;
    };
    std::vector<Case> cases;
    // The sound starts at 0 and lasts offset + 4 s, while setpts moves the 4 s picture to start at
    // the offset; for 615 the picture runs from 615 s to 619 s.
    for (const int offsetSeconds : {8, 30, 615}) {
        const QString path = folder.filePath(QStringLiteral("from-%1s.ts").arg(offsetSeconds));
        ASSERT_TRUE(MediaFixtures::runFFmpeg(
            {"-f", "lavfi", "-i", QStringLiteral("sine=duration=%1").arg(offsetSeconds + 4), "-f", "lavfi", "-i",
             "testsrc2=size=160x90:rate=25:duration=4", "-map", "0:a", "-map", "1:v", "-filter:v",
             QStringLiteral("setpts=PTS+%1/TB").arg(offsetSeconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", path}));
        // The times fall half a second into the picture, near its middle, and 0.1 s before its
        // end.
        cases.push_back({"picture late", path, {offsetSeconds + 0.5, offsetSeconds + 2.02, offsetSeconds + 3.9}});
    }
    const QString whole = folder.filePath(QStringLiteral("whole.ts"));
    // 30 s at 10 fps, with a keyframe every 100 frames and scene-cut keyframes turned off, so
    // keyframes fall at 0, 10 and 20 s.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=30", "-f", "lavfi", "-i",
                                          "sine=duration=30", "-c:v", "libx264", "-g", "100", "-keyint_min", "100", "-sc_threshold",
                                          "0", "-pix_fmt", "yuv420p", "-c:a", "aac", whole}));
    {
        QFile source(whole);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QByteArray bytes = source.readAll();
        // Integer division floors the cut to a multiple of 188; a 5,640,000-byte file would be cut
        // at byte 188000. The joined file then starts mid-group, with no keyframe before the one
        // at 10 s.
        QFile joined(folder.filePath(QStringLiteral("joined.ts")));
        ASSERT_TRUE(joined.open(QIODevice::WriteOnly));
        // About a second in, at a transport packet's start.
        joined.write(bytes.mid(bytes.size() / 30 / 188 * 188));
        cases.push_back({"joined between keyframes", joined.fileName(), {9.5, 12.25, 20.0}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(QFileInfo(c.path).fileName().toStdString());
        // The source must already open with one video stream of the generated size; a size left
        // unknown would fail here, before any copy is made.
        MediaResult<MediaAsset> source = MediaAsset::open(c.path);
        ASSERT_TRUE(source) << source.error().detail().toStdString();
        ASSERT_EQ(source.value().videoStreams().size(), 1);
        EXPECT_EQ(source.value().videoStreams().first().frameSize, QSize(160, 90));

        const QString copy = folder.filePath(QStringLiteral("copy.mp4"));
        const std::optional<MP4Rewrapper::Failure> failure = MP4Rewrapper::rewrap(c.path, copy, temporaryTemplate);
        ASSERT_FALSE(failure) << failure->detail.toStdString();
        MediaResult<MediaAsset> copied = MediaAsset::open(copy);
        ASSERT_TRUE(copied) << copied.error().detail().toStdString();
        ASSERT_EQ(copied.value().videoStreams().size(), 1);
        EXPECT_EQ(copied.value().videoStreams().first().frameSize, QSize(160, 90));
        EXPECT_NEAR(copied.value().durationSeconds(), source.value().durationSeconds(), 0.05);
        const std::vector<std::optional<Frame>> expected = framesAt(c.path, c.times);
        const std::vector<std::optional<Frame>> shown = framesAt(copy, c.times);
        ASSERT_EQ(shown.size(), expected.size());
        for (size_t index = 0; index < expected.size(); ++index) {
            ASSERT_TRUE(expected[index] && shown[index]) << "at " << c.times[int(index)] << " s";
            // Frames read from the source must come out at the requested 160x90.
            EXPECT_EQ(expected[index]->picture.size(), QSize(160, 90));
            EXPECT_NEAR(shown[index]->seconds, expected[index]->seconds, 0.0001) << "at " << c.times[int(index)] << " s";
            EXPECT_EQ(shown[index]->picture, expected[index]->picture) << "at " << c.times[int(index)] << " s";
        }
        // Only the copy is removed between cases; the sources stay until the temporary folder
        // goes.
        QFile::remove(copy);
    }
}

// H.264 with B-frames in AVI, whose packets carry no presentation times, is
// given to the players rewrapped; its copy shows each frame at its time, as
// the source is read. Without B-frames, or in an MP4, the file plays as it is.
TEST(MP4RewrapperTest, AnAVIsPictureWithBFramesIsRewrappedAtItsTimes)
{
    QTemporaryDir folder;
    const QStringList input{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=3", "-f", "lavfi", "-i", "sine=duration=3"};
    const QString reordered = folder.filePath(QStringLiteral("b-frames.avi"));
    const QString inOrder = folder.filePath(QStringLiteral("no-b-frames.avi"));
    const QString mp4 = folder.filePath(QStringLiteral("b-frames.mp4"));
    // The first file keeps libx264's B-frames in AVI, the second turns them off with -bf 0, and
    // the third keeps them in an MP4; only the first is expected to need rewrapping.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(input + QStringList{"-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", reordered}));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(input + QStringList{"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", inOrder}));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(input + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", mp4}));
    for (const auto& [path, rewrapped] : {std::pair{reordered, true}, std::pair{inOrder, false}, std::pair{mp4, false}}) {
        MediaResult<MediaAsset> asset = MediaAsset::open(path);
        ASSERT_TRUE(asset);
        EXPECT_EQ(MP4Rewrapper::playsOnlyRewrapped(asset.value()), rewrapped) << QFileInfo(path).fileName().toStdString();
    }

    const QString copy = folder.filePath(QStringLiteral("copy.mp4"));
    const std::optional<MP4Rewrapper::Failure> failure = MP4Rewrapper::rewrap(reordered, copy, temporaryTemplate);
    ASSERT_FALSE(failure) << failure->detail.toStdString();
    QList<double> times;
    // One time 0.01 s after each of the 30 frame starts at 10 fps, e.g. 0.71 s for frame 7, so
    // each time falls on exactly one frame.
    for (int frame = 0; frame < 30; ++frame)
        times.append(frame * 0.1 + 0.01);
    const std::vector<std::optional<Frame>> expected = framesAt(reordered, times);
    const std::vector<std::optional<Frame>> shown = framesAt(copy, times);
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        ASSERT_TRUE(expected[index] && shown[index]) << "at " << times[int(index)] << " s";
        // The source read must itself put frame n at n × 0.1 s, so the copy is held to known times
        // as well as to the source.
        EXPECT_NEAR(expected[index]->seconds, index * 0.1, 0.0001);
        EXPECT_NEAR(shown[index]->seconds, index * 0.1, 0.0001) << "at " << times[int(index)] << " s";
        EXPECT_EQ(shown[index]->picture, expected[index]->picture) << "at " << times[int(index)] << " s";
    }
    // The copy's last frame must be the thirtieth, at 2.9 s at 10 fps.
    const std::optional<double> last = MediaFixtures::probedLastFrameSeconds(copy);
    ASSERT_TRUE(last);
    EXPECT_NEAR(*last, 2.9, 0.0001);
}

// A rewrap that does not end, stopped or failing, leaves nothing beside the
// destination, whatever it had written.
TEST(MP4RewrapperTest, ARewrapThatDoesNotEndLeavesNothing)
{
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("talk.ts"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-f", "lavfi", "-i",
                                          "sine=duration=2", "-c:v", "libx264", "-c:a", "aac", source}));
    const QString sound = folder.filePath(QStringLiteral("sound.ts"));
    // Sound only, so rewrap has no picture to copy.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 2) + QStringList{"-c:a", "aac", sound}));
    const QString latm = folder.filePath(QStringLiteral("latm.ts"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-f", "lavfi", "-i",
                                          "sine=duration=2", "-c:v", "libx264", "-c:a", "aac", "-mpegts_flags", "latm", latm}));
    // The three sources, listed before any rewrap, are all the folder may hold after each failing
    // case.
    const QStringList sources = folderEntries(folder.path());
    std::stop_source stopped;
    // Stop is requested before any rewrap, so each token taken from this source is already stopped
    // when rewrap starts.
    stopped.request_stop();
    struct Case
    {
        const char* name;
        QString source;
        std::stop_token stop;
        MP4Rewrapper::FailureKind failure;
    };
    // A default-constructed stop_token can never be stopped, so the last two cases fail only
    // because of their source.
    const Case cases[] = {
        {"stopped", source, stopped.get_token(), MP4Rewrapper::FailureKind::stopped},
        {"stopped while its sound is written", latm, stopped.get_token(), MP4Rewrapper::FailureKind::stopped},
        {"a source without a picture", sound, {}, MP4Rewrapper::FailureKind::setup},
        {"a source that is not there", folder.filePath(QStringLiteral("gone.ts")), {}, MP4Rewrapper::FailureKind::setup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same destination, and since none may leave it behind, each case
        // starts from the same folder.
        const std::optional<MP4Rewrapper::Failure> failure =
            MP4Rewrapper::rewrap(c.source, folder.filePath(QStringLiteral("copy.mp4")), temporaryTemplate, c.stop);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, c.failure) << failure->detail.toStdString();
        // The listing must equal the one taken before the loop: no copy.mp4 and no hidden
        // temporary file.
        EXPECT_EQ(folderEntries(folder.path()), sources);
    }
}
