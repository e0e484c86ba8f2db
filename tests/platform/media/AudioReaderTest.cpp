/*
 * Decodes ffmpeg-made files with AudioReader and checks the output: mono samples at the reader's
 * rate, at the tone's own level and length. Several tracks must be mixed at their places in time,
 * sound that starts late must get leading silence, and a file with no sound must give a
 * noAudioStream error. Each test has ffmpeg write a file into its temporary folder, reads it whole
 * with readAll, and measures tone levels over time windows with toneBetween.
 */
#include "MediaFixtures.h"
#include "TestPrinters.h"

#include "platform/media/AudioReader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace vellumark;
using vellumark::test::MediaFixtures;

namespace {

// Sample positions become seconds by dividing by this rate, because every file is expected to come
// out at the reader's default rate whatever its source rate.
constexpr int rate = AudioReader::defaultSampleRateHertz;
// ffmpeg's sine source plays at an amplitude of 1/8.
constexpr double toneLevel = 0.125;

// Opens a MediaAsset, then an AudioReader over it, and drains read() in chunks of 1000 samples
// until it returns 0. Each failure is recorded as a non-fatal test failure and the samples
// gathered so far are returned (none if opening failed), so the checks that follow fail on length
// instead of crashing. streamCount, when given, receives how many streams the reader mixes.
std::vector<float> readAll(const QString& path, int* streamCount = nullptr)
{
    auto asset = MediaAsset::open(path);
    if (!asset) {
        ADD_FAILURE() << asset.error().detail().toStdString();
        return {};
    }
    auto reader = AudioReader::open(std::move(asset).value());
    if (!reader) {
        ADD_FAILURE() << reader.error().detail().toStdString();
        return {};
    }
    if (streamCount)
        *streamCount = reader.value().mixedStreamCount();
    std::vector<float> samples;
    std::vector<float> chunk(1000);
    while (true) {
        auto read = reader.value().read(chunk.data(), int64_t(chunk.size()));
        if (!read) {
            ADD_FAILURE() << read.error().detail().toStdString();
            break;
        }
        if (read.value() == 0)
            break;
        // Only the first read.value() samples of the chunk are new; the rest may be left over from
        // an earlier, longer read.
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + read.value());
    }
    return samples;
}

// Level of a tone between two media times of the decoded sound.
double toneBetween(const std::vector<float>& samples, double frequency, double fromSeconds, double toSeconds)
{
    // Seconds become sample indices by truncation; at 16000 samples per second, 0.5 to 2.5 s is
    // samples 8000 to 40000. The end is clamped to what was decoded, and an empty window gives 0,
    // which fails any level check.
    const size_t from = size_t(fromSeconds * rate);
    const size_t to = std::min(samples.size(), size_t(toSeconds * rate));
    return from < to ? MediaFixtures::toneAmplitude(samples.data() + from, to - from, frequency, rate) : 0.0;
}

struct ConversionCase
{
    // Also the gtest name of the case, through the name generator below, so it must stay letters,
    // digits and underscores.
    const char* name;
    // Its extension is what tells ffmpeg which container to write.
    const char* fileName;
    int sampleRateHertz;
    // Every channel carries the same tone.
    const char* channelMapping;
    // Extra ffmpeg output arguments choosing the codec; empty leaves ffmpeg's default for the
    // container.
    QStringList encoding;
};

// Lets gtest print a failing case by its name instead of by its bytes.
void PrintTo(const ConversionCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class AudioReaderConversionTest : public ::testing::TestWithParam<ConversionCase>
{
protected:
    // Removed with its contents when the fixture is destroyed, so each case writes into a fresh
    // folder.
    QTemporaryDir m_folder;
};

// Whatever the rate, channel count and codec, the sound comes out as 16 kHz
// mono at its own level and length (two equal channels do not add up to a
// louder mono signal).
TEST_P(AudioReaderConversionTest, GivesMonoSoundAtTheReaderRate)
{
    const ConversionCase& conversion = GetParam();
    const QString file = m_folder.filePath(QString::fromLatin1(conversion.fileName));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 3.0, conversion.sampleRateHertz)
                                         + QStringList{QStringLiteral("-af"), QString::fromLatin1(conversion.channelMapping)}
                                         + conversion.encoding + QStringList{file}));

    const std::vector<float> samples = readAll(file);

    // A reader that kept a 48 kHz source rate would give about three times too many samples, and
    // one that interleaved two channels twice too many; 0.06 s of slack is far smaller than
    // either.
    EXPECT_NEAR(double(samples.size()) / rate, 3.0, 0.06);
    // The window keeps clear of the tone's start and end. A level within 10 % of 0.125 shows the
    // channels were averaged: two equal channels summed would reach 0.25.
    EXPECT_NEAR(toneBetween(samples, 440, 0.5, 2.5), toneLevel, toneLevel * 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioReaderConversionTest,
    ::testing::Values(ConversionCase{"StereoAacInM4a", "stereo.m4a", 48000, "pan=stereo|c0=c0|c1=c0", {QStringLiteral("-c:a"), QStringLiteral("aac")}},
                      ConversionCase{"MonoPcmAt8k", "mono.wav", 8000, "pan=mono|c0=c0", {}},
                      ConversionCase{"StereoMp3At44k", "stereo.mp3", 44100, "pan=stereo|c0=c0|c1=c0", {QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}},
                      ConversionCase{"SurroundFlac", "surround.flac", 48000, "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", {QStringLiteral("-c:a"), QStringLiteral("flac")}},
                      ConversionCase{"OpusInOgg", "speech.ogg", 48000, "pan=mono|c0=c0", {QStringLiteral("-c:a"), QStringLiteral("libopus")}}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

class AudioReaderTest : public ::testing::Test
{
protected:
    QTemporaryDir m_folder;
};

// Both tracks are heard, each at its own level and at its own place in time:
// the second one enters at 1.5 s, as it does in the file.
TEST_F(AudioReaderTest, MixesEveryTrackAtItsPlaceOnTheTimeline)
{
    const QString video = m_folder.filePath(QStringLiteral("two-tracks.mp4"));
    // Input 0 is the picture and input 1 a 4 s, 440 Hz tone at 48 kHz. Input 2 is a 2.5 s, 1000 Hz
    // tone at 44.1 kHz that -itsoffset moves to start at 1.5 s, so both tones end at 4 s; the
    // three maps put every input in the file.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10:duration=4")}
        + MediaFixtures::toneInput(440, 4.0, 48000) + QStringList{QStringLiteral("-itsoffset"), QStringLiteral("1.5")}
        + MediaFixtures::toneInput(1000, 2.5, 44100)
        + QStringList{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-map"), QStringLiteral("2"),
                      QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"), video}));

    int streamCount = 0;
    const std::vector<float> samples = readAll(video, &streamCount);

    // The picture stream is not counted, only the two sound tracks that are mixed.
    EXPECT_EQ(streamCount, 2);
    EXPECT_NEAR(double(samples.size()) / rate, 4.0, 0.06);
    // Before 1.5 s only the 440 Hz track plays, so the 1000 Hz tone must stay under 5 % of its
    // level here; a late track placed at sample 0 would be heard in this window.
    EXPECT_NEAR(toneBetween(samples, 440, 0.2, 1.3), toneLevel, toneLevel * 0.1);
    EXPECT_LT(toneBetween(samples, 1000, 0.2, 1.3), toneLevel * 0.05);
    // From 1.8 s both tones play, and each must keep its full level in the mix.
    EXPECT_NEAR(toneBetween(samples, 440, 1.8, 3.8), toneLevel, toneLevel * 0.1);
    EXPECT_NEAR(toneBetween(samples, 1000, 1.8, 3.8), toneLevel, toneLevel * 0.1);
}

// Sound that starts after the picture is preceded by silence, so that a
// sample's position is its media time (transcript times match the video).
TEST_F(AudioReaderTest, SoundThatStartsLateIsPrecededBySilence)
{
    const QString video = m_folder.filePath(QStringLiteral("late-sound.mkv"));
    // -itsoffset moves the 2 s tone to run from 1 s to 3 s under a 3 s picture.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120:rate=10:duration=3")}
        + QStringList{QStringLiteral("-itsoffset"), QStringLiteral("1")} + MediaFixtures::toneInput(440, 2.0, 48000)
        + QStringList{QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("libvorbis"), video}));

    const std::vector<float> samples = readAll(video);

    // Asserted first so that the silence check below, which reads the first 0.95 s of samples,
    // stays inside the vector.
    ASSERT_GT(samples.size(), size_t(2.9 * rate));
    // The window ends 0.05 s before the tone is due, so a small timing difference cannot let the
    // tone into it.
    EXPECT_LT(MediaFixtures::rootMeanSquare(samples.data(), size_t(0.95 * rate)), 0.001);
    EXPECT_NEAR(toneBetween(samples, 440, 1.1, 2.9), toneLevel, toneLevel * 0.1);
    // The total length counts the leading second of silence.
    EXPECT_NEAR(double(samples.size()) / rate, 3.0, 0.06);
}

TEST_F(AudioReaderTest, RefusesAFileWithoutSound)
{
    const QString video = m_folder.filePath(QStringLiteral("silent-film.mp4"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc=size=160x120:rate=10:duration=1"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), video}));
    auto asset = MediaAsset::open(video);
    ASSERT_TRUE(asset.succeeded());

    // The file itself opens as an asset; only the reader refuses it.
    const auto reader = AudioReader::open(std::move(asset).value());

    ASSERT_FALSE(reader.succeeded());
    EXPECT_EQ(reader.error().kind(), MediaErrorKind::noAudioStream);
}

} // namespace
