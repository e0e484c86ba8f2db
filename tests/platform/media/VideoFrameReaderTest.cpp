#include "MediaFixtures.h"
#include "TestPrinters.h"

#include "platform/media/GreyImage.h"
#include "platform/media/VideoFrameReader.h"
#include "platform/threads/ComputeThreadBudget.h"

#include <QColor>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace vellumark;
using vellumark::test::MediaFixtures;

namespace {

uint32_t tag(const char text[5])
{
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) | (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

double meanGrey(const QImage& image)
{
    const std::vector<uint8_t> pixels = GreyImage::packedPixels(image, image.size());
    return std::accumulate(pixels.begin(), pixels.end(), 0.0) / double(pixels.size());
}

// A 3-second clip at 10 frames a second whose frame n has the luma 16 + 6 n
// (limited range), so that every decoded picture tells which frame it is.
class CountingClip : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new QTemporaryDir;
        s_path = s_folder->filePath(QStringLiteral("counting.mp4"));
        ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "nullsrc=s=64x36:r=10:d=3,geq=lum='16+6*N':cb=128:cr=128", "-c:v", "libx264",
                                              "-g", "15", "-bf", "2", "-pix_fmt", "yuv420p", s_path}));
    }
    static void TearDownTestSuite() { delete s_folder; }

    static int frameNumber(const QImage& image) { return int(std::lround(meanGrey(image) * 219.0 / 255.0 / 6.0)); }

    static inline QTemporaryDir* s_folder = nullptr;
    static inline QString s_path;
};

} // namespace

TEST_F(CountingClip, ScanAnswersEveryTimeInOnePassWithTheFrameShownThen)
{
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(s_path);
    ASSERT_TRUE(reader) << reader.error().detail().toStdString();
    struct Expected
    {
        double time;
        int frame; // -1: no frame
    };
    // Frames lie at 0.0, 0.1 ... 2.9; the last stays on screen until 3.0.
    const Expected expected[] = {{0.0, 0}, {0.5, 5}, {0.55, 5}, {1.0, 10}, {1.0, 10}, {2.95, 29}, {4.2, -1}};
    QList<double> times;
    for (const Expected& entry : expected)
        times.append(entry.time);
    QList<int> answered;
    const auto end = reader.value().scan(times, {0.5, 0.5}, QSize(640, 360), [&](int index, double requested, std::optional<DecodedVideoFrame> frame) {
        EXPECT_EQ(index, answered.size());
        EXPECT_DOUBLE_EQ(requested, times[index]);
        if (!frame) {
            answered.append(-1);
            return true;
        }
        const int number = frameNumber(frame->image);
        EXPECT_NEAR(frame->timeSeconds, number * 0.1, 1e-3);
        EXPECT_EQ(frame->image.size(), QSize(64, 36));
        answered.append(number);
        return true;
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end.value(), VideoFrameReader::ScanEnd::completed);
    ASSERT_EQ(answered.size(), int(std::size(expected)));
    for (int index = 0; index < answered.size(); ++index)
        EXPECT_EQ(answered[index], expected[index].frame) << "time " << expected[index].time;
}

TEST_F(CountingClip, FrameNearKeepsWithinTheToleranceAfterTheTime)
{
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(s_path);
    ASSERT_TRUE(reader);
    struct Case
    {
        double time;
        FrameTolerance tolerance;
        int frame;
    };
    // Asked out of order, so that the reader has to seek back as well.
    const Case cases[] = {
        {1.05, {0, 0.25}, 11}, // nothing before the time: the next frame
        {2.0, {0, 0.25}, 20},
        {0.0, {0, 0.25}, 0},
        {1.55, {0.5, 0.5}, 15}, // the frame on screen
        {2.95, {0, 0.25}, 29},  // the last frame, still on screen
    };
    for (const Case& testCase : cases) {
        MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(testCase.time, testCase.tolerance, QSize(2560, 1440));
        ASSERT_TRUE(frame) << testCase.time;
        EXPECT_EQ(frameNumber(frame.value().image), testCase.frame) << testCase.time;
        EXPECT_NEAR(frame.value().timeSeconds, testCase.frame * 0.1, 1e-3) << testCase.time;
    }
    MediaResult<DecodedVideoFrame> pastTheEnd = reader.value().frameNear(10.0, {0, 0.25}, QSize(160, 90));
    ASSERT_FALSE(pastTheEnd);
    EXPECT_EQ(pastTheEnd.error().kind(), MediaErrorKind::decodingFailed);
}

TEST_F(CountingClip, ScanEndsWhenTheHandlerOrTheStopTokenSaysSo)
{
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(s_path);
    ASSERT_TRUE(reader);
    int calls = 0;
    auto end = reader.value().scan({0.0, 1.0, 2.0}, {0.5, 0.5}, QSize(64, 36), [&](int, double, std::optional<DecodedVideoFrame>) {
        ++calls;
        return calls < 2;
    });
    ASSERT_TRUE(end);
    EXPECT_EQ(end.value(), VideoFrameReader::ScanEnd::stopped);
    EXPECT_EQ(calls, 2);

    std::stop_source stop;
    stop.request_stop();
    calls = 0;
    end = reader.value().scan({0.0, 1.0}, {0.5, 0.5}, QSize(64, 36), [&](int, double, std::optional<DecodedVideoFrame>) { return ++calls > 0; },
                              stop.get_token());
    ASSERT_TRUE(end);
    EXPECT_EQ(end.value(), VideoFrameReader::ScanEnd::stopped);
    EXPECT_EQ(calls, 0);
}

// A decoder opened on a thread that holds processors of the budget decodes
// on that many threads (one: on the thread itself); elsewhere on as many as
// the machine has. Frame threads are made when the decoder opens.
TEST_F(CountingClip, ADecoderDecodesOnTheThreadsItsThreadHasClaimed)
{
    auto threadCount = [] { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); };
    auto threadsAddedByAReader = [&] {
        const int before = threadCount();
        MediaResult<VideoFrameReader> reader = VideoFrameReader::open(s_path);
        EXPECT_TRUE(reader);
        const int added = threadCount() - before;
        if (reader) {
            MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(1.0, {0, 0.25}, QSize(64, 36));
            EXPECT_TRUE(frame);
            if (frame) {
                EXPECT_EQ(frameNumber(frame.value().image), 10);
            }
        }
        return added;
    };
    {
        const ComputeThreadBudget::Claim one(1);
        EXPECT_EQ(threadsAddedByAReader(), 0);
    }
    {
        const ComputeThreadBudget::Claim two(2);
        EXPECT_LE(threadsAddedByAReader(), two.threadCount());
    }
    if (ComputeThreadBudget::processorCount() > 2) {
        EXPECT_GT(threadsAddedByAReader(), 2) << "without a claim, every processor";
    }
}

// Far from its keyframe (one keyframe in 8 s, three B-frames in a row,
// some of them referred to by others), a time still gets the very frame shown
// then, decoded clean: the frames the reader leaves out on the way are ones
// nothing refers to.
TEST(VideoFrameReaderTest, FramesFarFromTheKeyframeAreTheOnesShownThen)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("long-group.mp4"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "nullsrc=s=64x36:r=10:d=8,geq=lum='16+2*N':cb=128:cr=128", "-c:v", "libx264",
                                          "-g", "100", "-bf", "3", "-x264-params", "b-pyramid=normal", "-pix_fmt", "yuv420p", path}));
    auto frameNumber = [](const QImage& image) { return int(std::lround(meanGrey(image) * 219.0 / 255.0 / 2.0)); };
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
    ASSERT_TRUE(reader) << reader.error().detail().toStdString();

    const double times[] = {3.0, 3.1, 5.55, 7.9};
    const int expected[] = {30, 31, 56, 79}; // nothing allowed before the time: 5.55 gets 5.6
    QList<int> scanned;
    const auto end = reader.value().scan(QList<double>(std::begin(times), std::end(times)), {0, 0.25}, QSize(64, 36),
                                         [&](int, double, std::optional<DecodedVideoFrame> frame) {
                                             scanned.append(frame ? frameNumber(frame->image) : -1);
                                             return true;
                                         });
    ASSERT_TRUE(end);
    EXPECT_EQ(scanned, QList<int>(std::begin(expected), std::end(expected)));

    for (int index = 0; index < int(std::size(times)); ++index) {
        MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(times[index], {0, 0.25}, QSize(64, 36));
        ASSERT_TRUE(frame) << times[index];
        EXPECT_EQ(frameNumber(frame.value().image), expected[index]) << times[index];
        EXPECT_NEAR(frame.value().timeSeconds, expected[index] * 0.1, 1e-3) << times[index];
    }
}

// The last frame's time comes from the file's last packets: with B-frames,
// with one keyframe only in a long video, with sound that goes on after the
// picture, at a frame rate whose times fall between milliseconds.
TEST(VideoFrameReaderTest, TheLastFramesTimeIsTheLatestOfTheVideo)
{
    QTemporaryDir folder;
    const struct
    {
        const char* video;
        QStringList arguments;
        double lastFrameSeconds;
    } cases[] = {
        {"one keyframe in 12 s, three B-frames in a row",
         {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=12", "-c:v", "libx264", "-g", "1000", "-bf", "3", "-pix_fmt", "yuv420p"},
         11.9},
        {"30000/1001 frames a second, sound longer than the picture",
         {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=30000/1001:d=2", "-f", "lavfi", "-i", "sine=duration=3", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-c:a", "aac"},
         59 * 1001 / 30000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        const QString path = folder.filePath(QStringLiteral("last-frame.mp4"));
        ASSERT_TRUE(MediaFixtures::runFFmpeg(QStringList(c.arguments) << path));
        MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
        ASSERT_TRUE(reader) << reader.error().detail().toStdString();
        const std::optional<double> last = reader.value().lastFrameSeconds();
        ASSERT_TRUE(last.has_value());
        EXPECT_NEAR(*last, c.lastFrameSeconds, 1e-4);
        // The reader reads frames as before.
        MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(*last, {0, 0.1}, QSize(64, 36));
        ASSERT_TRUE(frame);
        EXPECT_NEAR(frame.value().timeSeconds, c.lastFrameSeconds, 1e-4);
    }
}

// Whatever the container, the codec's reordering and the sound's length,
// the last frame's time is the one ffprobe decodes, and the frame read there
// is the last one (blue after red).
TEST(VideoFrameReaderTest, TheLastFramesTimeMatchesFFprobeForEveryEndingShape)
{
    QTemporaryDir folder;
    for (const MediaFixtures::EndingShape& shape : MediaFixtures::endingShapes()) {
        SCOPED_TRACE(shape.name);
        const QString path = MediaFixtures::makeEndingShape(shape, folder.path());
        ASSERT_FALSE(path.isEmpty());
        const std::optional<double> probed = MediaFixtures::probedLastFrameSeconds(path);
        ASSERT_TRUE(probed.has_value());
        MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
        ASSERT_TRUE(reader) << reader.error().detail().toStdString();
        const std::optional<double> last = reader.value().lastFrameSeconds();
        ASSERT_TRUE(last.has_value());
        EXPECT_NEAR(*last, *probed, 1e-3);
        MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(*last, {0, 0.1}, QSize(64, 36));
        ASSERT_TRUE(frame);
        EXPECT_NEAR(frame.value().timeSeconds, *probed, 1e-3);
        const QColor colour = frame.value().image.pixelColor(32, 18);
        EXPECT_GT(colour.blue(), 2 * std::max(colour.red(), colour.green())) << colour.name().toStdString();
    }
}

TEST(VideoFrameReaderTest, FramesFitTheMaximumSizeUprightWithTheirShownAspect)
{
    QTemporaryDir folder;
    struct Case
    {
        const char* name;
        QStringList filters;  // after the source
        // Remuxed with a display matrix that turns the picture.
        bool rotated;
        QSize maximumSize;
        QSize displaySize;
        QSize frameSize;
        int rotation;
    };
    // The source is white on its left half and black on its right half.
    const QString source = QStringLiteral("color=c=black:s=320x180:r=5:d=1,drawbox=x=0:y=0:w=160:h=180:c=white:t=fill");
    const Case cases[] = {
        {"smaller than the maximum", {}, false, QSize(640, 360), QSize(320, 180), QSize(320, 180), 0},
        {"scaled down", {}, false, QSize(160, 90), QSize(320, 180), QSize(160, 90), 0},
        {"narrower maximum", {}, false, QSize(100, 100), QSize(320, 180), QSize(100, 56), 0},
        {"wide pixels", {",setsar=2"}, false, QSize(160, 90), QSize(640, 180), QSize(160, 45), 0},
        // The "rotate=90" tag of FFmpeg's muxer stores a matrix that the
        // ffmpeg program turns a quarter counter-clockwise for display.
        {"turned a quarter", {}, true, QSize(160, 160), QSize(180, 320), QSize(90, 160), 270},
    };
    int number = 0;
    for (const Case& testCase : cases) {
        const QString path = folder.filePath(QStringLiteral("clip%1.mp4").arg(++number));
        const QString encoded = testCase.rotated ? path + QStringLiteral(".plain.mp4") : path;
        ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", source + testCase.filters.join(QString()), "-c:v", "libx264", "-pix_fmt", "yuv420p", encoded}));
        if (testCase.rotated) {
            ASSERT_TRUE(MediaFixtures::runFFmpeg({"-i", encoded, "-c", "copy", "-metadata:s:v:0", "rotate=90", path}));
        }
        MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
        ASSERT_TRUE(reader) << testCase.name;
        EXPECT_EQ(reader.value().displaySize(), testCase.displaySize) << testCase.name;
        EXPECT_EQ(reader.value().rotationDegrees(), testCase.rotation) << testCase.name;
        MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(0.4, {0, 0.25}, testCase.maximumSize);
        ASSERT_TRUE(frame) << testCase.name;
        const QImage& image = frame.value().image;
        EXPECT_EQ(image.size(), testCase.frameSize) << testCase.name;
        // The white half is on the left, or at the bottom once turned
        // counter-clockwise, as the ffmpeg program shows it.
        const bool turned = testCase.rotation == 270;
        const QImage firstHalf = turned ? image.copy(0, 0, image.width(), image.height() / 2 - 2) : image.copy(0, 0, image.width() / 2 - 2, image.height());
        const QImage secondHalf = turned ? image.copy(0, image.height() / 2 + 2, image.width(), image.height() / 2 - 2)
                                         : image.copy(image.width() / 2 + 2, 0, image.width() / 2 - 2, image.height());
        const QImage& whiteHalf = turned ? secondHalf : firstHalf;
        const QImage& blackHalf = turned ? firstHalf : secondHalf;
        EXPECT_GT(meanGrey(whiteHalf), 230) << testCase.name;
        EXPECT_LT(meanGrey(blackHalf), 25) << testCase.name;
    }
}

TEST(VideoFrameReaderTest, CodecSubtypeHasTheFirstCharacterInTheHighestByte)
{
    QTemporaryDir folder;
    struct Case
    {
        const char* file;
        QStringList encoding;
        std::optional<uint32_t> subtype;
    };
    const QStringList picture{"-f", "lavfi", "-i", "testsrc2=s=64x36:r=5:d=0.6"};
    const Case cases[] = {
        {"h264.mp4", picture + QStringList{"-c:v", "libx264"}, tag("avc1")},
        {"hevc.mp4", picture + QStringList{"-c:v", "libx265", "-x265-params", "log-level=none"}, tag("hev1")},
        {"hevc-tagged.mp4", picture + QStringList{"-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", "hvc1"}, tag("hvc1")},
        {"vp9.mp4", picture + QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime"}, tag("vp09")},
        // WebM and Matroska carry no tags: the codec's usual one.
        {"vp9.webm", picture + QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime"}, tag("vp09")},
        {"h264.mkv", picture + QStringList{"-c:v", "libx264"}, tag("avc1")},
        {"mpeg4.mkv", picture + QStringList{"-c:v", "mpeg4"}, tag("mp4v")},
        // Other containers tag streams in their own terms: the codec decides.
        {"h264.ts", picture + QStringList{"-c:v", "libx264"}, tag("avc1")},
        {"h264.m2ts", picture + QStringList{"-c:v", "libx264", "-f", "mpegts"}, tag("avc1")},
        {"hevc.ts", picture + QStringList{"-c:v", "libx265", "-x265-params", "log-level=none"}, tag("hvc1")},
        {"h264.avi", picture + QStringList{"-c:v", "libx264"}, tag("avc1")},
        {"sound.m4a", MediaFixtures::toneInput(440, 0.5), std::nullopt},
    };
    for (const Case& testCase : cases) {
        const QString path = folder.filePath(QString::fromLatin1(testCase.file));
        ASSERT_TRUE(MediaFixtures::runFFmpeg(testCase.encoding + QStringList{path}));
        MediaResult<MediaAsset> asset = MediaAsset::open(path);
        ASSERT_TRUE(asset) << testCase.file;
        EXPECT_EQ(VideoFrameReader::codecSubtype(asset.value()), testCase.subtype) << testCase.file;
    }
    MediaResult<VideoFrameReader> soundOnly = VideoFrameReader::open(folder.filePath(QStringLiteral("sound.m4a")));
    ASSERT_FALSE(soundOnly);
    EXPECT_EQ(soundOnly.error().kind(), MediaErrorKind::notMedia);
}

TEST(GreyImageTest, PackedRowsCarryNoPaddingAndUseOneLumaFormula)
{
    // Five pixels a row: QImage pads such rows to eight bytes.
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(50 * x, 100 * y, 10));
    }
    const std::vector<uint8_t> packed = GreyImage::packedPixels(image, QSize(5, 3));
    ASSERT_EQ(packed.size(), 15u);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(packed[size_t(y * 5 + x)], GreyImage::luma(50 * x, 100 * y, 10)) << x << "," << y;
    }
    // The grey image of the same picture gives the same bytes, and a grey
    // image packs to itself.
    const QImage grey = GreyImage::toGrey(image);
    ASSERT_EQ(grey.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(GreyImage::packedPixels(grey, QSize(5, 3)), packed);
    EXPECT_EQ(GreyImage::luma(255, 255, 255), 255);
    EXPECT_EQ(GreyImage::luma(0, 0, 0), 0);
    // A null picture renders as zeros of the size asked for.
    EXPECT_EQ(GreyImage::packedPixels(QImage(), QSize(4, 2)), std::vector<uint8_t>(8, 0));
}

// Every pixel of a frame is the video's, also where the width is no
// multiple of the converter's stride (854 and 1366 wide: a stripe at the
// right edge was left as the memory happened to be), whether the frame keeps
// its size or is scaled down for the scan.
TEST(VideoFrameReaderTest, EveryPixelOfAFrameComesFromTheVideo)
{
    QTemporaryDir folder;
    const QSize sizes[] = {QSize(854, 480), QSize(1366, 768), QSize(1280, 720), QSize(642, 362)};
    for (const QSize size : sizes) {
        const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        const QString path = folder.filePath(name + QStringLiteral(".mp4"));
        // Light grey, a dark square in the middle that tells a frame whose
        // rows or columns slipped.
        const QString source = QStringLiteral("color=c=0xd0d0d0:s=%1:r=5:d=1,drawbox=x=iw/2-20:y=ih/2-20:w=40:h=40:c=0x202020:t=fill").arg(name);
        ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", source, "-c:v", "libx264", "-pix_fmt", "yuv420p", path}));
        MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
        ASSERT_TRUE(reader) << name.toStdString();
        for (const QSize maximum : {QSize(2560, 1440), QSize(640, 360)}) {
            // Twice from the same reader: the memory of the first image is
            // handed back before the second is made.
            std::optional<QImage> first;
            for (int round = 0; round < 2; ++round) {
                MediaResult<DecodedVideoFrame> frame = reader.value().frameNear(0.4, {0, 0.25}, maximum);
                ASSERT_TRUE(frame) << name.toStdString();
                const QImage image = frame.value().image.convertToFormat(QImage::Format_RGB32);
                const double scale = double(image.width()) / double(size.width());
                const QRectF drawn((size.width() / 2 - 20) * scale, (size.height() / 2 - 20) * scale, 40 * scale, 40 * scale);
                const QRect square = drawn.toRect().adjusted(3, 3, -3, -3);
                int wrong = 0;
                QPoint firstWrong(-1, -1);
                for (int y = 0; y < image.height(); ++y) {
                    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                    for (int x = 0; x < image.width(); ++x) {
                        const bool inSquare = square.contains(x, y);
                        const int level = qGray(row[x]);
                        // The edges of the square blur when scaled.
                        const bool nearSquare = square.adjusted(-6, -6, 6, 6).contains(x, y);
                        if ((inSquare && level > 60) || (!nearSquare && std::abs(level - 0xd0) > 12)) {
                            if (wrong++ == 0)
                                firstWrong = QPoint(x, y);
                        }
                    }
                }
                EXPECT_EQ(wrong, 0) << name.toStdString() << " within " << maximum.width() << ": first at " << firstWrong.x() << "," << firstWrong.y();
                if (first) {
                    EXPECT_TRUE(*first == image) << name.toStdString() << " within " << maximum.width();
                }
                first = image;
            }
        }
    }
}

// A video that holds a picture by leaving out its repeats (variable frame
// rate): the time inside a long hold gets the picture shown then, however
// old, when the scan asks for the last one shown; the nearest frame within
// the tolerance otherwise.
TEST(VideoFrameReaderTest, ATimeInsideAHeldPictureGetsThePictureShownThenWhenAskedForTheLastShown)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("held.mp4"));
    // Frames 0 to 5 at 0.0 ... 0.5 s, then none until frame 20 at 2.0 s.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "nullsrc=s=64x36:r=10:d=4,geq=lum='16+6*N':cb=128:cr=128,select='not(between(n\\,6\\,19)+gte(n\\,30))'",
                                          "-fps_mode", "vfr", "-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", path}));
    auto frameNumber = [](const QImage& image) { return int(std::lround(meanGrey(image) * 219.0 / 255.0 / 6.0)); };
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
    ASSERT_TRUE(reader) << reader.error().detail().toStdString();

    const QList<double> times{0.0, 0.5, 1.0, 1.6, 1.95, 2.0, 2.5};
    auto scanned = [&](FrameTolerance tolerance) {
        QList<int> numbers;
        const auto end = reader.value().scan(times, tolerance, QSize(64, 36), [&](int, double, std::optional<DecodedVideoFrame> frame) {
            numbers.append(frame ? frameNumber(frame->image) : -1);
            return true;
        });
        EXPECT_TRUE(end);
        return numbers;
    };
    EXPECT_EQ(scanned({0.5, 0.5, FrameTolerance::Choice::lastShown}), (QList<int>{0, 5, 5, 5, 5, 20, 25}));
    // 1.6 s is nearer the frame after it.
    EXPECT_EQ(scanned({0.5, 0.5}), (QList<int>{0, 5, 5, 20, 20, 20, 25}));
    // The first frame from the time on, however far after it.
    EXPECT_EQ(scanned({0, 0.1, FrameTolerance::Choice::firstFromTheTime}), (QList<int>{0, 5, 20, 20, 20, 20, 25}));
}

// An AVI stores its frames in decoding order without presentation times:
// through B-frames (x264's default) each frame keeps its own time, which a
// decoder's guess put two frames late, and the last frame's time is known.
TEST_F(CountingClip, AnAVIsFramesKeepTheirTimesThroughBFrames)
{
    const QString path = s_folder->filePath(QStringLiteral("counting.avi"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "nullsrc=s=64x36:r=10:d=3,geq=lum='16+6*N':cb=128:cr=128", "-c:v", "libx264",
                                          "-g", "15", "-pix_fmt", "yuv420p", path}));
    MediaResult<VideoFrameReader> reader = VideoFrameReader::open(path);
    ASSERT_TRUE(reader) << reader.error().detail().toStdString();
    const std::optional<double> last = reader.value().lastFrameSeconds();
    ASSERT_TRUE(last);
    EXPECT_NEAR(*last, 2.9, 1e-3);
    QList<double> times;
    for (int frame = 0; frame < 30; ++frame)
        times.append(frame * 0.1 + 0.05);
    QList<int> numbers;
    const auto end = reader.value().scan(times, {0, 0.1, FrameTolerance::Choice::lastShown}, QSize(64, 36),
                                         [&](int index, double, std::optional<DecodedVideoFrame> frame) {
                                             EXPECT_TRUE(frame) << index;
                                             if (frame) {
                                                 EXPECT_NEAR(frame->timeSeconds, frameNumber(frame->image) * 0.1, 1e-3) << index;
                                                 numbers.append(frameNumber(frame->image));
                                             }
                                             return true;
                                         });
    ASSERT_TRUE(end);
    QList<int> expected(30);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(numbers, expected);
    // Read where a seek lands, past the first keyframe, and at the last frame.
    for (const int frame : {7, 16, 23, 29}) {
        MediaResult<DecodedVideoFrame> found = reader.value().frameNear(frame * 0.1, {0, 0.1}, QSize(64, 36));
        ASSERT_TRUE(found) << frame;
        EXPECT_EQ(frameNumber(found.value().image), frame);
        EXPECT_NEAR(found.value().timeSeconds, frame * 0.1, 1e-3);
    }
}
