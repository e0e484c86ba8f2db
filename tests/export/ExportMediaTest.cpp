// Image files and the M4A audio of an export folder, with real encoders.

#include "export/ExportManager.h"
#include "platform/media/AudioExporter.h"
#include "platform/media/MediaAsset.h"

#include "FullDisk.h"
#include "MediaFixtures.h"
#include "TaskRunner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>

using namespace vellumark;
using test::MediaFixtures;

namespace {

// A 320 x 180 picture of one colour; several tests recognise a written image by this size alone.
QImage picture(QColor colour)
{
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Each shot gets a fresh id, an empty second image and the given time; the colour lets an encoder
// pick one shot out, as the red one below.
CapturedScreenshot screenshot(double timestamp, QColor colour = Qt::darkCyan)
{
    return CapturedScreenshot{QUuid::createUuid(), picture(colour), QImage(), timestamp};
}

// Gives empty bytes when the file cannot be opened, so a missing file reads the same as an empty
// one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One progress report, kept in the order the callback received them.
struct Report
{
    QString text;
    double fraction;
};

} // namespace

// German settings write decimals with a comma in both Qt and the C library, so any name that
// followed the locale would show one here.
TEST(ExportImagesTest, FileNamesUseTheCLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Positions are padded to four digits and seconds to at least three before the point with two
    // after it: 3725.257 rounds to 3725.26, and 0.5 becomes 000.50.
    const std::tuple<int, double, const char*> cases[] = {
        {1, 12.5, "0001_012.50.jpg"}, {15, 3725.257, "0015_3725.26.jpg"}, {2, 1000, "0002_1000.00.jpg"}, {1, 0.5, "0001_000.50.jpg"}};
    for (const auto& [position, seconds, name] : cases)
        EXPECT_EQ(ExportManager::imageFileName(position, seconds), QString::fromLatin1(name));
    // Put back so that later tests run in the C locale; this runs even when an expectation above
    // failed.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
}

TEST(ExportImagesTest, FiveImagesAtMostFourInFlight)
{
    QTemporaryDir folder;
    std::atomic<int> inFlight = 0;
    std::atomic<int> most = 0;
    auto encoder = [&](const QImage& image, double quality) {
        // inFlight counts encodings running now; most keeps the highest count ever seen.
        const int now = ++inFlight;
        int seen = most.load();
        // Raises most to now only if now is larger; a failed compare_exchange_weak reloads seen,
        // so the loop ends once seen is at least now or the swap succeeds.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Holds each encoding open long enough for others to overlap it, so a pool wider than four
        // would show in most.
        QThread::msleep(30);
        --inFlight;
        return ExportManager::jpegData(image, quality);
    };
    QList<CapturedScreenshot> shots;
    for (int index = 0; index < 5; ++index)
        shots.append(screenshot(10.0 * index + 0.25));
    QList<Report> reports;
    const auto map = test::runOrThrow(ExportManager::exportImages(
        shots, folder.path(), [&](const QString& text, double fraction) { reports.append({text, fraction}); }, encoder));

    EXPECT_LE(most.load(), 4);
    ASSERT_EQ(reports.size(), 5);
    EXPECT_EQ(reports.last().text, QStringLiteral("Exporting images… 5/5"));
    // The last report's fraction is 0.45, not 1, while its text already reads 5/5.
    EXPECT_DOUBLE_EQ(reports.last().fraction, 0.45);
    EXPECT_EQ(reports.first().text, QStringLiteral("Exporting images… 1/5"));
    ASSERT_EQ(map.size(), 5);
    // The fifth shot sits at 10.0 * 4 + 0.25 = 40.25 s, so it is position 5 and gets
    // 0005_040.25.jpg; the map goes from a shot's time to its file name.
    EXPECT_EQ(map.value(40.25), QStringLiteral("0005_040.25.jpg"));
    const QImage written(folder.filePath(QStringLiteral("0005_040.25.jpg")));
    EXPECT_EQ(written.size(), QSize(320, 180));
}

TEST(ExportImagesTest, ExistingFilesAreKeptAndFailedEncodingsLeftOut)
{
    QTemporaryDir folder;
    // A file already under the first shot's name, holding bytes that are no image.
    QFile existing(folder.filePath(QStringLiteral("0001_001.00.jpg")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("kept as it is");
    existing.close();

    // The second screenshot has no picture: the encoder gives nothing.
    const QList<CapturedScreenshot> shots{screenshot(1), CapturedScreenshot{QUuid::createUuid(), QImage(), QImage(), 2}, screenshot(3)};
    const auto map = test::runOrThrow(ExportManager::exportImages(shots, folder.path(), {}));
    // The file keeps its bytes and still stands in the map under its shot's time.
    EXPECT_EQ(readAll(folder.filePath(QStringLiteral("0001_001.00.jpg"))), QByteArray("kept as it is"));
    EXPECT_EQ(map.value(1), QStringLiteral("0001_001.00.jpg"));
    // The shot without a picture gets neither a map entry nor a file, and the shot after it is
    // still written.
    EXPECT_FALSE(map.contains(2));
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("0002_002.00.jpg"))));
    EXPECT_TRUE(map.contains(3));

    // No screenshots: nothing at all.
    int calls = 0;
    // An empty list gives an empty map and never calls the progress callback.
    EXPECT_TRUE(test::runOrThrow(ExportManager::exportImages({}, folder.path(), [&](const QString&, double) { ++calls; })).isEmpty());
    EXPECT_EQ(calls, 0);

    // A missing folder fails the operation.
    EXPECT_THROW(test::runOrThrow(ExportManager::exportImages(shots, folder.filePath(QStringLiteral("gone")), {})), ExportError);
}

// What a write cut short leaves under an image's name is written again;
// anything else found there is the page's image already and stays.
TEST(ExportImagesTest, AnImageCutShortIsWrittenAgainAndAnyOtherFileKept)
{
    // A real JPEG of the same size, from which the cases below cut their partial files.
    const std::optional<QByteArray> whole = ExportManager::jpegData(picture(Qt::darkRed), 0.95);
    ASSERT_TRUE(whole);
    struct Case
    {
        const char* name;
        QByteArray found;
        bool kept;
    };
    // The test expects a finished image and a file that is no JPEG to stay, and an empty file or
    // any truncated JPEG, even one short by a single byte, to be replaced.
    const Case cases[] = {
        {"a finished image", *whole, true},
        {"a file that is no JPEG", "kept as it is", true},
        {"an empty file", QByteArray(), false},
        {"the first half of an image", whole->left(whole->size() / 2), false},
        {"all of an image but its last byte", whole->chopped(1), false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh folder for each case, so no case sees another's file.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("0001_001.00.jpg"));
        QFile found(path);
        ASSERT_TRUE(found.open(QIODevice::WriteOnly));
        found.write(testCase.found);
        found.close();
        const auto map = test::runOrThrow(ExportManager::exportImages({screenshot(1)}, folder.path(), {}));
        EXPECT_EQ(map.value(1), QStringLiteral("0001_001.00.jpg"));
        if (testCase.kept) {
            EXPECT_EQ(readAll(path), testCase.found);
        } else {
            // A replaced file decodes as a whole 320 x 180 picture.
            EXPECT_EQ(QImage(path).size(), QSize(320, 180));
        }
        // No temporary or other leftover file remains beside the image, hidden ones included.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"0001_001.00.jpg"});
    }
    // A link stays a link, whatever it points at.
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("0001_001.00.jpg"));
    // The link points at a file that does not exist.
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("elsewhere.jpg")), link));
    test::runOrThrow(ExportManager::exportImages({screenshot(1)}, folder.path(), {}));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    // The export neither replaced the link nor wrote through it to create its target.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("elsewhere.jpg"))));
}

class ExportAudioTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    // A path inside this test's own temporary folder.
    QString path(const char* name) const { return folder.filePath(QString::fromLatin1(name)); }

    // Gives -1 when the file cannot be opened as media.
    static double durationOf(const QString& file)
    {
        auto asset = MediaAsset::open(file);
        return asset ? asset.value().durationSeconds() : -1;
    }
};

TEST_F(ExportAudioTest, TranscodedAndCopiedSourcesKeepTheirLength)
{
    // Opus in Matroska (transcoded) and AAC in MP4 (copied), both 3.2 s of stereo.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 3.2, 48000)
                                         + QStringList{"-ac", "2", "-c:a", "libopus", path("opus.mkv")}));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 3.2, 44100) + QStringList{"-c:a", "aac", path("aac.mp4")}));
    // Both sources are exported in turn to the same destination, each run replacing the file of
    // the one before.
    for (const char* source : {"opus.mkv", "aac.mp4"}) {
        const QString destination = path("audio.m4a");
        QList<float> fractions;
        test::runOrThrow(ExportManager::exportAudio(path(source), destination, [&](float value) { fractions.append(value); }));
        auto asset = MediaAsset::open(destination);
        ASSERT_TRUE(asset) << source;
        ASSERT_EQ(asset.value().audioStreams().size(), 1);
        const MediaStreamInfo stream = asset.value().audioStreams().first();
        EXPECT_EQ(stream.codecName, QStringLiteral("aac")) << source;
        EXPECT_NEAR(asset.value().durationSeconds(), 3.2, 0.1) << source;
        // The sample rate follows the source: 48000 Hz for the Opus file, 44100 Hz for the AAC
        // one.
        EXPECT_EQ(stream.sampleRateHertz, QByteArray(source) == "opus.mkv" ? 48000 : 44100);
        EXPECT_FALSE(fractions.isEmpty());
        // No hidden working file whose name holds ".audio" remains in the folder.
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".audio")).isEmpty());
    }
}

TEST_F(ExportAudioTest, SeveralStreamsAreMixedIntoAtMostTwoChannels)
{
    // A 440 Hz mono stream and a 1000 Hz six-channel stream starting together.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(440, 2.0, 44100) + MediaFixtures::toneInput(1000, 2.0, 48000)
                                         + QStringList{"-filter_complex", "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]",
                                                       "-map", "0:a", "-map", "[six]", "-c:a", "pcm_s16le", path("two.mkv")}));
    test::runOrThrow(ExportManager::exportAudio(path("two.mkv"), path("mixed.m4a")));
    // Decoding to mono at 16 kHz lets both tones be measured in a single channel.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-i", path("mixed.m4a"), "-ac", "1", "-ar", "16000", path("mixed.wav")}));
    const auto wave = MediaFixtures::readWave(path("mixed.wav"));
    ASSERT_TRUE(wave.valid) << wave.failure.toStdString();
    // 8000 samples at 16 kHz is half a second, centred on the middle and away from both ends.
    const size_t middle = wave.samples.size() / 2;
    EXPECT_GT(MediaFixtures::toneAmplitude(wave.samples.data() + middle - 4000, 8000, 440, 16000), 0.05);
    EXPECT_GT(MediaFixtures::toneAmplitude(wave.samples.data() + middle - 4000, 8000, 1000, 16000), 0.05);
    auto asset = MediaAsset::open(path("mixed.m4a"));
    ASSERT_TRUE(asset);
    // Mono and six channels come out as two, at 44100 Hz, the rate of the mono stream rather than
    // the 48000 Hz of the other.
    EXPECT_EQ(asset.value().audioStreams().first().channelCount, 2);
    EXPECT_EQ(asset.value().audioStreams().first().sampleRateHertz, 44100);
}

TEST_F(ExportAudioTest, FailuresLeaveTheDestinationAsItWas)
{
    // Every failure below must leave these bytes as they are.
    QFile old(path("audio.m4a"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous audio");
    old.close();

    // No audio stream: the session error, code 10.
    ASSERT_TRUE(MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:rate=5:duration=1", path("silent.mp4")}));
    try {
        // The ADD_FAILURE below is reached only if the export returned without throwing.
        test::runOrThrow(ExportManager::exportAudio(path("silent.mp4"), path("audio.m4a")));
        ADD_FAILURE() << "no error";
    } catch (const ExportError& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("ExportManager"));
        EXPECT_EQ(error.code(), 10);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not create audio export session."));
    }
    EXPECT_THROW(test::runOrThrow(ExportManager::exportAudio(path("missing.mp4"), path("audio.m4a"))), ExportError);

    // Stopped halfway through a long source.
    ASSERT_TRUE(MediaFixtures::runFFmpeg(MediaFixtures::toneInput(300, 120, 44100) + QStringList{"-c:a", "pcm_s16le", path("long.wav")}));
    std::stop_source stop;
    bool stoppedMidway = false;
    // A non-empty result is a failure; the hidden name pattern is where the export works before
    // the destination is touched.
    const auto failure = AudioExporter::exportM4A(path("long.wav"), path("audio.m4a"), QStringLiteral(".audio.m4a.XXXXXX"), stop.get_token(), [&](double fraction) {
        // The stop is requested only once; stoppedMidway records that the fraction was still under
        // 1 then, so the stop came before the end.
        if (fraction > 0.3 && !stop.stop_requested()) {
            stoppedMidway = fraction < 1.0;
            stop.request_stop();
        }
    });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, AudioExporter::FailureKind::stopped);
    EXPECT_TRUE(stoppedMidway);
    EXPECT_EQ(readAll(path("audio.m4a")), QByteArray("previous audio"));
    // The working file made from the pattern is gone after the stop.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".audio.m4a")).size(), 0);

    // A full disk.
    test::FullDisk disk;
    // The destination lies on the full disk, apart from the test's temporary folder.
    const QString onDisk = disk.filePath(QStringLiteral("audio.m4a"));
    QFile earlier(onDisk);
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("previous audio");
    earlier.close();
    // Filled after the old file was written, so the file exists but no new data fits.
    disk.fill();
    const auto full = AudioExporter::exportM4A(path("long.wav"), onDisk, QStringLiteral(".audio.m4a.XXXXXX"));
    ASSERT_TRUE(full) << "the export reported success";
    EXPECT_EQ(readAll(onDisk), QByteArray("previous audio"));
    // Only the old file matches the name: no working copy was left on the full disk.
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("audio.m4a")), QStringList{"audio.m4a"});
}

TEST(ExportFilesTest, AFailedWriteKeepsTheOldFile)
{
    QTemporaryDir folder;
    const QString page = folder.filePath(QStringLiteral("index.html"));
    // The first write creates the page; a failure below must not change it.
    ExportManager::writeFileAtomically(page, "old page");
    // A folder standing where the temporary file's rename must land makes
    // the write fail after the new bytes were written.
    const QString blocked = folder.filePath(QStringLiteral("blocked"));
    // A non-empty folder under the target name, so replacing it fails after the new bytes were
    // written elsewhere.
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/inside")));
    EXPECT_THROW(ExportManager::writeFileAtomically(blocked, "new"), ExportError);
    EXPECT_TRUE(QDir(blocked + QStringLiteral("/inside")).exists());
    // A target whose parent folder does not exist also fails.
    EXPECT_THROW(ExportManager::writeFileAtomically(folder.filePath(QStringLiteral("missing/index.html")), "new"), ExportError);
    EXPECT_EQ(readAll(page), QByteArray("old page"));
    ExportManager::writeFileAtomically(page, "new page");
    EXPECT_EQ(readAll(page), QByteArray("new page"));
    // Only index.html is left: neither failure left a temporary file, and the folder named blocked
    // is no file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Many quick runs, so that images finish while the run is starting on the
// next: each finished image is taken once, none is lost or taken twice.
TEST(ExportImagesTest, ImagesFinishingTogetherAreEachTakenOnce)
{
    QTemporaryDir folder;
    // The encoder returns at once, so many images end at almost the same moment.
    auto encoder = [](const QImage&, double) { return std::optional<QByteArray>(QByteArray("jpeg")); };
    QList<CapturedScreenshot> shots;
    for (int index = 0; index < 12; ++index)
        shots.append(screenshot(index + 0.5));
    for (int round = 0; round < 300; ++round) {
        // A new folder for each round, so files from an earlier round are not found and kept
        // instead of written.
        const QString images = folder.filePath(QString::number(round));
        ASSERT_TRUE(QDir().mkpath(images));
        int reports = 0;
        const auto map = test::runOrThrow(
            ExportManager::exportImages(shots, images, [&](const QString&, double) { ++reports; }, encoder));
        // Each round must give all 12 entries and exactly 12 reports.
        ASSERT_EQ(map.size(), 12) << "round " << round;
        ASSERT_EQ(reports, 12) << "round " << round;
    }
}

// One slow image holds back neither the reports of the others nor the start
// of the next ones: of six images, the first ends only once four others have
// been reported (the reports, not the encodings, are what it waits for: an
// encoding ends on its worker before its report reaches the caller's thread).
TEST(ExportImagesTest, ImagesAreReportedAsTheyEndAndTheNextStartsAtOnce)
{
    QTemporaryDir folder;
    std::atomic<int> reported = 0;
    std::atomic<bool> slowEnded = false;
    std::atomic<bool> slowSawFourReports = false;
    auto encoder = [&](const QImage& image, double quality) {
        std::optional<QByteArray> data = ExportManager::jpegData(image, quality);
        // The first shot is the only red one, and so the only slow one.
        if (image.pixelColor(0, 0) == QColor(Qt::red)) {
            // The deadline keeps a broken run from hanging: after 60 s the encoding ends and the
            // expectation below fails.
            QDeadlineTimer deadline(60000);
            while (reported < 4 && !deadline.hasExpired())
                QThread::msleep(10);
            // Whether four other reports had reached the caller before the slow encoding ended.
            slowSawFourReports = reported >= 4;
            slowEnded = true;
        }
        return data;
    };
    QList<CapturedScreenshot> shots{screenshot(0.5, Qt::red)};
    for (int index = 1; index < 6; ++index)
        shots.append(screenshot(index + 0.5));
    QStringList reports;
    int reportsBeforeTheSlowOne = 0;
    const auto map = test::runOrThrow(ExportManager::exportImages(
        shots, folder.path(),
        [&](const QString& text, double) {
            reports.append(text);
            // Counts the reports that arrived while the slow image was still encoding.
            if (!slowEnded)
                ++reportsBeforeTheSlowOne;
            ++reported;
        },
        encoder));

    EXPECT_TRUE(slowSawFourReports);
    EXPECT_GE(reportsBeforeTheSlowOne, 4);
    // The texts count up in order even though the first image ends last, so each number counts the
    // images ended so far, not a shot's position.
    EXPECT_EQ(reports, (QStringList{"Exporting images… 1/6", "Exporting images… 2/6", "Exporting images… 3/6", "Exporting images… 4/6",
                                    "Exporting images… 5/6", "Exporting images… 6/6"}));
    EXPECT_EQ(map.size(), 6);
    // The slow shot still gets the name of position 1.
    EXPECT_EQ(map.value(0.5), QStringLiteral("0001_000.50.jpg"));
}
