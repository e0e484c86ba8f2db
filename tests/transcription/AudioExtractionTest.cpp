/*
 * Checks that media files, built with ffmpeg through MediaFixtures, are turned into mono 16 kHz
 * 16-bit WAVE files by TranscriptionService::extractAudio, or by AudioExtractor::extract in one
 * case, and that failures report the expected error domain, code and description key. Each test
 * points TMPDIR at a private tmp folder, so leftInTemporaryDirectory shows anything an extraction
 * leaves behind, and every test, failing or not, ends by expecting that folder empty. Two
 * parameterized suites reuse the fixture for refused inputs and for inputs that ask for far more
 * sound than they hold, with setrlimit capping file size to provoke write errors. The last tests
 * follow the wave file's lifetime across copies, removal and an abandoned extraction.
 */
#include "MediaFixtures.h"
#include "TestEnvironment.h"
#include "TestPrinters.h"

#include "transcription/AudioExtractor.h"
#include "transcription/TranscriptionService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace vellumark;
using vellumark::test::MediaFixtures;

namespace {

// 16000 samples a second at two bytes each, mono: 32000 bytes a second, so 96000 data bytes read
// as 3.0 s.
constexpr int bytesPerSecond = 16000 * 2;

// Every test gets a temporary directory of its own, apart from the folder
// of its fixtures, so that whatever an extraction leaves behind shows.
class AudioExtractionTest : public ::testing::Test
{
protected:
    // A fresh tmp and fixtures pair under the test's own folder; TMPDIR is switched only after
    // both exist, and the previous value is kept for TearDown.
    void SetUp() override
    {
        // Without the folder, the paths below would be meaningless and ASSERT stops the test here.
        ASSERT_TRUE(m_testFolder.isValid());
        m_temporaryDirectory = m_testFolder.filePath(QStringLiteral("tmp"));
        m_fixtures = m_testFolder.filePath(QStringLiteral("fixtures"));
        QDir().mkpath(m_temporaryDirectory);
        QDir().mkpath(m_fixtures);
        m_previousTemporaryDirectory = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_temporaryDirectory));
    }

    // Puts back the TMPDIR value saved in SetUp so later tests and the process see what they had.
    void TearDown() override { qputenv("TMPDIR", m_previousTemporaryDirectory); }

    QString fixture(const QString& name) const { return m_fixtures + QLatin1Char('/') + name; }

    QStringList leftInTemporaryDirectory() const
    {
        // Hidden entries count too, so a dot file left by an extraction also makes the list
        // non-empty.
        return QDir(m_temporaryDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // A 3-second video with speech on one track and a 1 kHz tone on another.
    QString makeVideoWithTwoTracks()
    {
        const QString speech = fixture(QStringLiteral("speech.wav"));
        EXPECT_TRUE(MediaFixtures::speak(QStringLiteral("Today we look at the second law of thermodynamics."), speech));
        const QString video = fixture(QStringLiteral("lecture.mp4"));
        // Inputs 0 (test pattern), 1 (speech) and 2 (tone) are each mapped into the output, giving
        // one video and two audio tracks; -t 3 cuts all of them to 3 s.
        EXPECT_TRUE(MediaFixtures::runFFmpeg(
            QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=15:duration=3"),
                        QStringLiteral("-i"), speech}
            + MediaFixtures::toneInput(1000, 3.0, 48000)
            + QStringList{QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-map"),
                          QStringLiteral("2"), QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                          QStringLiteral("-c:a"), QStringLiteral("aac"), video}));
        return video;
    }

    // A new service per call; QCoro::waitFor blocks, running the coroutine until it yields its
    // result.
    static AudioExtractionResult extractThroughService(const QString& mediaPath)
    {
        TranscriptionService service;
        return QCoro::waitFor(service.extractAudio(mediaPath));
    }

    // The folder and everything under it go when the fixture is destroyed, after TearDown.
    QTemporaryDir m_testFolder{vellumark::test::TestEnvironment::homePath() + QStringLiteral("/extraction-XXXXXX")};
    QByteArray m_previousTemporaryDirectory;
    QString m_temporaryDirectory;
    QString m_fixtures;
};

TEST_F(AudioExtractionTest, WritesOneMonoSixteenKilohertzWaveOfTheWholeVideo)
{
    const QString video = makeVideoWithTwoTracks();

    const AudioExtractionResult result = extractThroughService(video);

    ASSERT_TRUE(result.succeeded()) << result.error().detail().toStdString();
    EXPECT_NEAR(result.audio().durationSeconds(), 3.0, 0.1);
    const QFileInfo file(result.audio().wavePath());
    // The name must be an upper-case GUID-shaped string followed by .wav, so two extractions never
    // collide.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$")).match(file.fileName()).hasMatch())
        << file.fileName().toStdString();
    // A folder of its own in the temporary directory, closed to other users.
    EXPECT_EQ(QFileInfo(file.absolutePath()).absolutePath(), QFileInfo(m_temporaryDirectory).absoluteFilePath());
    // The masked bits must all be clear: neither group nor others may read the folder, and others
    // may not enter it.
    EXPECT_EQ(QFileInfo(file.absolutePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup | QFileDevice::ExeOther),
              QFileDevice::Permissions());

    const auto wave = MediaFixtures::readWave(file.absoluteFilePath());
    ASSERT_TRUE(wave.valid) << wave.failure.toStdString();
    EXPECT_EQ(wave.formatTag, 1);
    EXPECT_EQ(wave.channelCount, 1);
    EXPECT_EQ(wave.sampleRateHertz, 16000);
    EXPECT_EQ(wave.bitsPerSample, 16);
    // RIFF size counts everything after its own 8-byte tag and size field, and the data must fill
    // the rest after the 44-byte header, so no extra chunks are allowed.
    EXPECT_EQ(wave.riffSize, uint32_t(wave.fileSize - 8));
    EXPECT_EQ(qint64(wave.dataByteCount), wave.fileSize - 44);
    // A 3.0 s result should hold about 96000 bytes; 0.06 s allows about 1920 bytes either way.
    EXPECT_NEAR(double(wave.dataByteCount) / bytesPerSecond, result.audio().durationSeconds(), 0.06);

    // The tone track is there, and the speech track adds its own sound.
    const size_t second = 16000;
    // Starts half a second in (sample 8000) and looks at two seconds (32000 samples), away from
    // the edges; the 1 kHz amplitude must be 0.125 within 10%.
    EXPECT_NEAR(MediaFixtures::toneAmplitude(wave.samples.data() + second / 2, 2 * second, 1000, 16000), 0.125, 0.0125);
    // A sine of amplitude 0.125 alone has RMS 0.125/√2 ≈ 0.088; requiring more than 1.1 times that
    // (≈ 0.097) shows the speech track is mixed in as well.
    EXPECT_GT(MediaFixtures::rootMeanSquare(wave.samples.data() + second / 2, 2 * second), 0.125 / std::sqrt(2.0) * 1.1);
}

TEST_F(AudioExtractionTest, ExtractsAnAudioOnlyFileLikeAVideo)
{
    const QString speech = fixture(QStringLiteral("speech.wav"));
    ASSERT_TRUE(MediaFixtures::speak(QStringLiteral("Welcome to the first lecture of this course."), speech));
    const QString audio = fixture(QStringLiteral("lecture.m4a"));
    // Two channels, so the extraction has to mix them down to the mono the test expects.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({QStringLiteral("-i"), speech, QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"),
                                          QStringLiteral("aac"), audio}));

    const AudioExtractionResult result = extractThroughService(audio);

    ASSERT_TRUE(result.succeeded()) << result.error().detail().toStdString();
    const auto wave = MediaFixtures::readWave(result.audio().wavePath());
    ASSERT_TRUE(wave.valid) << wave.failure.toStdString();
    EXPECT_EQ(wave.sampleRateHertz, 16000);
    EXPECT_EQ(wave.channelCount, 1);
    EXPECT_GT(result.audio().durationSeconds(), 1.0);
    EXPECT_NEAR(double(wave.dataByteCount) / bytesPerSecond, result.audio().durationSeconds(), 0.06);
    // Above 0.01 RMS means the speech came through rather than silence.
    EXPECT_GT(MediaFixtures::rootMeanSquare(wave.samples.data(), wave.samples.size()), 0.01);
}

// A file written as a stream carries no duration; its sound is still
// extracted in full and the duration reads 0.
TEST_F(AudioExtractionTest, MediaWithoutADurationIsExtractedWithDurationZero)
{
    const QString streamed = fixture(QStringLiteral("streamed.mkv"));
    // The container is written to standard output instead of a seekable file, so the muxer cannot
    // go back and record a duration.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 2.0)
                                         + QStringList{QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-f"), QStringLiteral("matroska"),
                                                       QStringLiteral("pipe:1")},
                                         streamed));

    const AudioExtractionResult result = extractThroughService(streamed);

    ASSERT_TRUE(result.succeeded()) << result.error().detail().toStdString();
    EXPECT_EQ(result.audio().durationSeconds(), 0.0);
    const auto wave = MediaFixtures::readWave(result.audio().wavePath());
    ASSERT_TRUE(wave.valid) << wave.failure.toStdString();
    // A 2 s tone should still give about 64000 data bytes although the duration reads 0.
    EXPECT_NEAR(double(wave.dataByteCount) / bytesPerSecond, 2.0, 0.06);
}

// One refused input: how to make it and the domain, code and description key its error must carry.
struct FailureCase
{
    const char* name;
    // Makes the media in the fixtures folder and returns its path.
    std::function<QString(const QString& fixtures)> prepare;
    QString domain;
    int code;
    QString description;
};

// gtest prints the parameter with this, so a failing case shows its name instead of raw bytes.
void PrintTo(const FailureCase& value, std::ostream* stream)
{
    *stream << value.name;
}

// Inherits the fixture, so every case gets its own folders and TMPDIR.
class AudioExtractionFailureTest : public AudioExtractionTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(AudioExtractionFailureTest, ReportsTheErrorAndLeavesNoFile)
{
    const QString media = GetParam().prepare(m_fixtures);

    const AudioExtractionResult result = extractThroughService(media);

    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(result.error().domain(), GetParam().domain);
    EXPECT_EQ(result.error().code(), GetParam().code);
    EXPECT_EQ(result.error().descriptionKey(), GetParam().description);
    // Even a refused input must not leave a folder or partial file in tmp.
    EXPECT_EQ(leftInTemporaryDirectory(), QStringList());
}

// The generator turns each name into the test name, so names must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioExtractionFailureTest,
    ::testing::Values(
        FailureCase{"VideoWithoutSound",
                    [](const QString& fixtures) {
                        const QString video = fixtures + QStringLiteral("/silent.mp4");
                        // Video only, with no audio input, so the result has no audio track.
                        EXPECT_TRUE(MediaFixtures::runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                                              QStringLiteral("testsrc=size=160x120:rate=10:duration=1"), QStringLiteral("-c:v"),
                                                              QStringLiteral("mpeg4"), video}));
                        return video;
                    },
                    QStringLiteral("TranscriptionService"), 1, QStringLiteral("The file has no audio track.")},
        FailureCase{"MissingFile", [](const QString& fixtures) { return fixtures + QStringLiteral("/gone.mp4"); }, QStringLiteral("Media"),
                    int(MediaErrorKind::fileNotFound), QStringLiteral("The media file could not be found.")},
        FailureCase{"Playlist",
                    [](const QString& fixtures) {
                        const QString playlist = fixtures + QStringLiteral("/lecture.m3u8");
                        QFile file(playlist);
                        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                        // A playlist whose only entry is a file URL outside the fixtures folder;
                        // it must be refused as an external reference.
                        file.write("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n");
                        return playlist;
                    },
                    QStringLiteral("Media"), int(MediaErrorKind::refusedExternalReferences),
                    QStringLiteral("The file refers to other files or network addresses and cannot be opened.")}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A disk that fills up halfway: the error says so and the half-written file
// is gone.
TEST_F(AudioExtractionTest, AWriteFailureHalfwayLeavesNoFile)
{
    const QString audio = fixture(QStringLiteral("long.flac"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 10.0) + QStringList{audio}));
    // With SIGXFSZ ignored, exceeding the limit makes the write fail with an error instead of
    // killing the test process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // 64 KiB, while 10 s of 16 kHz mono needs 320000 bytes, so the write fails partway through.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    // Called directly and synchronously, so the limit applies for the whole extraction.
    const AudioExtractionResult result = AudioExtractor::extract(audio);

    // Restored before any ASSERT, since an early return would otherwise leave the limit on later
    // tests.
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(result.error().domain(), QStringLiteral("TranscriptionService"));
    EXPECT_EQ(result.error().code(), 4);
    EXPECT_EQ(result.error().descriptionKey(), QStringLiteral("Audio write failed."));
    EXPECT_EQ(leftInTemporaryDirectory(), QStringList());
}

// A 16-bit PCM WAVE file of 32 KB of silence whose header claims the given
// rate and channel count.
QString waveWithHeader(const QString& path, quint32 sampleRateHertz, quint16 channelCount)
{
    // Rounds down to whole frames: with 255 channels a frame is 510 bytes and 32768 − 128 = 32640
    // bytes remain.
    const quint32 dataByteCount = 32768 - 32768 % (2u * channelCount);
    QByteArray header(44, '\0');
    // Tags at their fixed offsets of the canonical 44-byte header; the byte fields between them
    // are filled below.
    header.replace(0, 4, "RIFF").replace(8, 8, "WAVEfmt ").replace(36, 4, "data");
    // RIFF size: the 36 header bytes after the size field plus the data.
    qToLittleEndian<quint32>(36 + dataByteCount, header.data() + 4);
    qToLittleEndian<quint32>(16, header.data() + 16);
    // Format tag 1, plain PCM.
    qToLittleEndian<quint16>(1, header.data() + 20);
    qToLittleEndian<quint16>(channelCount, header.data() + 22);
    qToLittleEndian<quint32>(sampleRateHertz, header.data() + 24);
    // Byte rate computed in 64 bits before narrowing; for rate 2147483647 mono it is 4294967294,
    // which still fits in 32 bits.
    qToLittleEndian<quint32>(quint32(quint64(sampleRateHertz) * 2 * channelCount), header.data() + 28);
    qToLittleEndian<quint16>(quint16(2 * channelCount), header.data() + 32);
    qToLittleEndian<quint16>(16, header.data() + 34);
    qToLittleEndian<quint32>(dataByteCount, header.data() + 40);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The header followed by zero samples, so the file holds silence.
    file.write(header + QByteArray(qsizetype(dataByteCount), '\0'));
    return path;
}

struct HostileCase
{
    const char* name;
    std::function<QString(const QString& fixtures)> prepare;
};

void PrintTo(const HostileCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class AudioExtractionHostileTest : public AudioExtractionTest, public ::testing::WithParamInterface<HostileCase>
{
};

// A small file whose header or timestamps ask for an absurd amount of sound
// fails at once with the read error, having written next to nothing: more
// than 1 MB would end the extraction with the write error instead.
TEST_P(AudioExtractionHostileTest, FailsFastWithTheReadErrorAndLittleWritten)
{
    const QString media = GetParam().prepare(m_fixtures);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // 1 MiB: the read error has to come before this much is written, or the write error takes its
    // place.
    limited.rlim_cur = 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QElapsedTimer timer;
    timer.start();

    const AudioExtractionResult result = extractThroughService(media);

    const qint64 elapsed = timer.elapsed();
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(result.error().domain(), QStringLiteral("TranscriptionService"));
    EXPECT_EQ(result.error().code(), 3) << result.error().detail().toStdString();
    EXPECT_EQ(result.error().descriptionKey(), QStringLiteral("Audio read error."));
    // Five seconds separates failing at once from working through the claimed length.
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(leftInTemporaryDirectory(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioExtractionHostileTest,
    ::testing::Values(
        HostileCase{"OneHertz", [](const QString& fixtures) { return waveWithHeader(fixtures + QStringLiteral("/slow.wav"), 1, 1); }},
        HostileCase{"TwoHundredFiftyFiveChannels",
                    [](const QString& fixtures) { return waveWithHeader(fixtures + QStringLiteral("/wide.wav"), 16000, 255); }},
        HostileCase{"LargestRate",
                    [](const QString& fixtures) { return waveWithHeader(fixtures + QStringLiteral("/fast.wav"), 2147483647u, 1); }},
        HostileCase{"TimestampGapOfTwentyThousandSeconds",
                    [](const QString& fixtures) {
                        // 4 s of Opus (under 10 KB) whose packets after 2 s are
                        // stamped 20,000 s later.
                        const QString tone = fixtures + QStringLiteral("/tone.opus");
                        const QString gap = fixtures + QStringLiteral("/gap.opus");
                        EXPECT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 4.0, 48000)
                                                             + QStringList{QStringLiteral("-c:a"), QStringLiteral("libopus"),
                                                                           QStringLiteral("-b:a"), QStringLiteral("16k"), tone}));
                        // Packets are copied without re-encoding; those stamped at or after 96000
                        // ticks (2 s at 48000 a second) are moved 960,000,000 ticks later.
                        EXPECT_TRUE(MediaFixtures::runFFmpeg(
                            {QStringLiteral("-i"), tone, QStringLiteral("-c:a"), QStringLiteral("copy"), QStringLiteral("-bsf:a"),
                             QStringLiteral("setts=ts='if(gte(PTS,96000),PTS+20000*48000,PTS)'"), gap}));
                        // The file must stay small for the test's claim that a small file fails
                        // fast.
                        EXPECT_LT(QFileInfo(gap).size(), 10 * 1024);
                        return gap;
                    }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(AudioExtractionTest, EveryExtractionHasItsOwnFileThatGoesWithItsLastHolder)
{
    const QString audio = fixture(QStringLiteral("tone.m4a"));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 1.0) + QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"), audio}));

    AudioExtractionResult first = extractThroughService(audio);
    // Held in an optional so it can be reset while a copy of its audio lives on.
    std::optional<AudioExtractionResult> second = extractThroughService(audio);
    ASSERT_TRUE(first.succeeded());
    ASSERT_TRUE(second->succeeded());
    EXPECT_NE(first.audio().wavePath(), second->audio().wavePath());
    // One entry per extraction: each gets its own folder.
    EXPECT_EQ(leftInTemporaryDirectory().size(), 2);

    // remove deletes the first file at once and leaves the second alone.
    first.audio().remove();
    EXPECT_FALSE(QFileInfo::exists(first.audio().wavePath()));
    EXPECT_TRUE(QFileInfo::exists(second->audio().wavePath()));
    {
        ExtractedAudio copy = second->audio();
        // Dropping the result does not delete the file while the copy still holds it.
        second.reset();
        EXPECT_TRUE(QFileInfo::exists(copy.wavePath()));
    }
    // Once the copy's scope ends, no holder is left and its folder is gone too.
    EXPECT_EQ(leftInTemporaryDirectory(), QStringList());
}

// The caller goes away (the processing was aborted) while the worker pumps:
// the worker finishes and its file is removed without anyone holding it.
TEST_F(AudioExtractionTest, AnAbandonedExtractionLeavesNoFile)
{
    const QString audio = fixture(QStringLiteral("long.flac"));
    // Two minutes of tone, so the extraction is still running when the test abandons it.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 120.0) + QStringList{audio}));

    bool sawFile = false;
    {
        TranscriptionService service;
        auto task = service.extractAudio(audio);
        QElapsedTimer timer;
        timer.start();
        // Pumps events until the worker's output shows up in tmp, for at most 10 s.
        while (!sawFile && timer.elapsed() < 10000) {
            QCoreApplication::processEvents();
            sawFile = !leftInTemporaryDirectory().isEmpty();
        }
    }
    ASSERT_TRUE(sawFile);

    QElapsedTimer timer;
    timer.start();
    // With service and task destroyed, waits up to 20 s for the worker to finish and clean up; the
    // short sleep keeps the loop from spinning.
    while (!leftInTemporaryDirectory().isEmpty() && timer.elapsed() < 20000) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_EQ(leftInTemporaryDirectory(), QStringList());
}

} // namespace
