/*
 * Tests how ScreenshotCaptureService names, writes, reads and replaces a lecture's screenshot JPEG
 * files. File names carry a zero-padded index and a two-decimal time that reads back the same
 * under any locale. A save replaces the folder's whole set and leaves it untouched if it fails.
 * Loading skips entries that are not plain lowercase .jpg files and keeps undecodable ones as raw
 * bytes. Write errors in a synced container fall back to a local folder; the helpers build
 * solid-colour shots and list or read files for one fixed lecture identifier.
 */
#include "TestPrinters.h"

#include "library/AppPaths.h"
#include "screenshots/ScreenshotCaptureError.h"
#include "screenshots/ScreenshotCaptureService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>

using namespace vellumark;
using Service = ScreenshotCaptureService;

namespace {

// Builds a capture with a fresh identifier and a solid-colour picture, using the same QImage for
// both image fields so tests can compare either one against image.
CapturedScreenshot shot(double time, QColor colour, QSize size = QSize(64, 36))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return CapturedScreenshot{QUuid::createUuid(), image, image, time};
}

QStringList namesIn(const QString& folder)
{
    // Includes hidden entries and directories so any temporary file or folder a save leaves behind
    // shows up, and sorts by name so expected lists compare in order.
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array instead of failing the test here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder name is this identifier in upper case without braces, as the save test checks.
const QUuid lecture = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));

} // namespace

TEST(ScreenshotFilesTest, NamesUseTheCLocaleAndReadBack)
{
    // The user's locale never changes the decimal point.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The C library's numeric locale is set too, since German uses a comma as its decimal mark and
    // either formatting path would then produce "12,35".
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case
    {
        int index;
        double time;
        const char* name;
        double readBack;
    };
    // The index is padded to four digits but never cut short (12345). The time is rounded to two
    // decimals, so 12.346 is written as 12.35 and reads back as 12.35, not the original.
    const Case cases[] = {
        {0, 0.25, "0000_0.25.jpg", 0.25},
        {7, 125.5, "0007_125.50.jpg", 125.5},
        {3, 12.346, "0003_12.35.jpg", 12.35},
        {12345, 1, "12345_1.00.jpg", 1},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(Service::screenshotFileName(testCase.index, testCase.time), QString::fromLatin1(testCase.name));
        EXPECT_DOUBLE_EQ(Service::timeFromFileName(QString::fromLatin1(testCase.name)), testCase.readBack) << testCase.name;
    }
    struct Unreadable
    {
        const char* name;
        double time;
    };
    // Each malformed name is paired with the time expected back, and 0 means no time could be
    // read. A comma decimal is refused rather than parsed in the user's locale.
    for (const Unreadable& entry : {Unreadable{"nounderscore.jpg", 0}, Unreadable{"0001_abc.jpg", 0}, Unreadable{"0001_12,50.jpg", 0},
                                    Unreadable{"0001_.jpg", 0}, Unreadable{"_0001_3.5.jpg", 3.5}, Unreadable{"0001_2_3.jpg", 0}})
        EXPECT_DOUBLE_EQ(Service::timeFromFileName(QString::fromLatin1(entry.name)), entry.time) << entry.name;
    // Restores both locales so later tests format and parse under C.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
}

TEST(ScreenshotFilesTest, SaveAndLoadRoundTripWithFreshIdentifiers)
{
    const Service service;
    const QList<CapturedScreenshot> shots{shot(0.25, Qt::red), shot(12.346, Qt::green, QSize(80, 20)), shot(125.5, Qt::blue)};
    // Returned paths follow the input order, one per shot, with indices starting at 0000.
    const QStringList paths = service.saveScreenshots(shots, lecture);
    const QString folder = AppPaths::screenshotsDirectory() + QStringLiteral("/0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(Service::screenshotFolder(lecture), folder);
    EXPECT_EQ(paths, (QStringList{folder + "/0000_0.25.jpg", folder + "/0001_12.35.jpg", folder + "/0002_125.50.jpg"}));
    EXPECT_EQ(namesIn(folder), (QStringList{"0000_0.25.jpg", "0001_12.35.jpg", "0002_125.50.jpg"}));
    // Nothing is left beside the folder.
    EXPECT_EQ(namesIn(AppPaths::screenshotsDirectory()), QStringList{"0F8FAD5B-D9CB-469F-A165-70867728950E"});

    const QList<CapturedScreenshot> loaded = service.loadScreenshots(lecture);
    ASSERT_EQ(loaded.size(), 3);
    const QList<double> times{0.25, 12.35, 125.5};
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    for (int index = 0; index < 3; ++index) {
        EXPECT_DOUBLE_EQ(loaded[index].timestamp, times[index]);
        EXPECT_EQ(loaded[index].image.size(), shots[index].image.size());
        EXPECT_EQ(loaded[index].nsImage.size(), shots[index].image.size());
        // The centre pixel is compared with a tolerance of 8 per channel because JPEG compression
        // shifts solid colours slightly.
        const QColor centre = loaded[index].image.pixelColor(loaded[index].image.width() / 2, loaded[index].image.height() / 2);
        EXPECT_NEAR(centre.red(), colours[index].red(), 8) << index;
        EXPECT_NEAR(centre.green(), colours[index].green(), 8) << index;
        EXPECT_NEAR(centre.blue(), colours[index].blue(), 8) << index;
        // Identifiers are not restored from disk: each load creates new ones, as the second load
        // below confirms.
        EXPECT_NE(loaded[index].id, shots[index].id);
    }
    const QList<CapturedScreenshot> again = service.loadScreenshots(lecture);
    ASSERT_EQ(again.size(), 3);
    EXPECT_NE(again[0].id, loaded[0].id);

    // A later save replaces the whole set and renumbers it.
    service.saveScreenshots({shots[0], shots[2]}, lecture);
    EXPECT_EQ(namesIn(folder), (QStringList{"0000_0.25.jpg", "0001_125.50.jpg"}));
    // An empty save keeps the folder but removes every picture, so loading then yields nothing.
    service.saveScreenshots({}, lecture);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(namesIn(folder).isEmpty());
    EXPECT_TRUE(service.loadScreenshots(lecture).isEmpty());
}

TEST(ScreenshotFilesTest, LoadKeepsJpgFilesInNameOrderAndTheOnesItCannotReadWithoutAPicture)
{
    const Service service;
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(service.loadScreenshots(lecture).isEmpty()) << "no folder: no screenshots";
    const QString folder = Service::screenshotFolder(lecture);
    // Writes 0000_12.50.jpg and 0001_1.00.jpg straight into the folder.
    Service::writeScreenshots({shot(12.5, Qt::white), shot(1, Qt::white)}, folder);
    // After the rename, name order (1.00 before 12.50) differs from save order, showing that
    // loading sorts by name rather than by time or index.
    QFile::rename(folder + "/0000_12.50.jpg", folder + "/0003_12.50.jpg");
    const QByteArray jpeg = contents(folder + "/0001_1.00.jpg");
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("nounderscore.jpg", jpeg);
    write("0002_abc.jpg", jpeg);
    // The upper-case .JPG, the .jpeg and the .dir directory are all expected to be skipped, so
    // only a lowercase .jpg suffix counts.
    write("0004_4.00.JPG", jpeg);
    write("0005_5.00.jpeg", jpeg);
    write("0006_6.00.jpg", "not a picture");
    QDir(folder).mkdir("0007_7.00.dir");

    // Nothing a save wrote: a folder or a pipe under a picture's name reads
    // as absent.
    QDir(folder).mkdir("0008_8.00.jpg");
    // A named pipe under a picture's name would block a plain read; the expected list shows it is
    // skipped like the directory above.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/0009_9.00.jpg").constData(), 0600), 0);

    QList<double> times;
    const QList<CapturedScreenshot> loaded = service.loadScreenshots(lecture);
    for (const CapturedScreenshot& screenshot : loaded)
        times.append(screenshot.timestamp);
    // 0001_1.00, 0002_abc, 0003_12.50, 0006_6.00, nounderscore.
    ASSERT_EQ(times, (QList<double>{1.0, 0, 12.5, 6, 0}));
    // The damaged file is there without a picture, with its bytes.
    for (const int index : {0, 1, 2, 4}) {
        EXPECT_FALSE(loaded[index].image.isNull()) << index;
        EXPECT_FALSE(loaded[index].unreadableFile) << index;
    }
    // Index 3 is the file with text instead of JPEG data: it keeps its name, a reason and its
    // bytes, but has no image.
    ASSERT_TRUE(loaded[3].unreadableFile);
    EXPECT_TRUE(loaded[3].image.isNull());
    EXPECT_EQ(loaded[3].unreadableFile->fileName, QStringLiteral("0006_6.00.jpg"));
    EXPECT_EQ(loaded[3].unreadableFile->reason, QStringLiteral("its picture is damaged"));
    EXPECT_EQ(loaded[3].unreadableFile->bytes, QByteArray("not a picture"));

    // A "folder" that is a file cannot be listed.
    QDir(folder).removeRecursively();
    // A plain file where the lecture folder should be makes loading throw fileReadFailed instead
    // of returning an empty list.
    QFile placeholder(folder);
    ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
    placeholder.close();
    try {
        service.loadScreenshots(lecture);
        ADD_FAILURE() << "a file in place of the folder must fail";
    } catch (const ScreenshotCaptureError& error) {
        EXPECT_EQ(error.kind(), ScreenshotCaptureError::Kind::fileReadFailed);
    }
}

TEST(ScreenshotFilesTest, FailedSaveLeavesThePreviousSetWhole)
{
    const Service service;
    const QString folder = Service::screenshotFolder(lecture);
    service.saveScreenshots({shot(1, Qt::red), shot(2, Qt::green)}, lecture);
    // The old bytes are kept to prove that the failed save below leaves the files unchanged.
    const QByteArray first = contents(folder + "/0000_1.00.jpg");
    const QByteArray second = contents(folder + "/0001_2.00.jpg");

    // The second picture cannot be encoded.
    CapturedScreenshot broken = shot(5, Qt::black);
    // A null image cannot be encoded. It sits second, so the first shot has already been handled
    // when the save fails, and the old set must still remain.
    broken.image = QImage();
    try {
        service.saveScreenshots({shot(4, Qt::blue), broken, shot(6, Qt::white)}, lecture);
        ADD_FAILURE() << "the save must fail";
    } catch (const ScreenshotCaptureError& error) {
        EXPECT_EQ(error.kind(), ScreenshotCaptureError::Kind::jpegEncodingFailed);
        EXPECT_EQ(error.domain(), QStringLiteral("ScreenshotCaptureService"));
        // Encoding failures carry code 1 in the service's domain.
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Could not encode screenshot as JPEG."));
    }
    EXPECT_EQ(namesIn(folder), (QStringList{"0000_1.00.jpg", "0001_2.00.jpg"}));
    EXPECT_EQ(contents(folder + "/0000_1.00.jpg"), first);
    EXPECT_EQ(contents(folder + "/0001_2.00.jpg"), second);
    // No temporary folder is left beside the lecture's folder after the failure.
    EXPECT_EQ(namesIn(AppPaths::screenshotsDirectory()), QStringList{QFileInfo(folder).fileName()});
}

TEST(ScreenshotFilesTest, AScreenshotThatCouldNotBeReadIsWrittenBackAsItWasOrFailsTheSave)
{
    // Saved at 10, 30 and 50 s; the file at 30 s is damaged.
    const Service service;
    const QString folder = Service::screenshotFolder(lecture);
    service.saveScreenshots({shot(10, Qt::red), shot(30, Qt::green), shot(50, Qt::blue)}, lecture);
    // The first 200 bytes of a JPEG are not a complete picture, so the next load marks this file
    // unreadable.
    const QByteArray damaged = contents(folder + "/0001_30.00.jpg").left(200);
    {
        QFile file(folder + "/0001_30.00.jpg");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
    }

    // A frame at 20 s joins them: the damaged file moves one place on, as it was.
    QList<CapturedScreenshot> shots = service.loadScreenshots(lecture);
    ASSERT_EQ(shots.size(), 3);
    ASSERT_TRUE(shots[1].unreadableFile);
    shots.insert(1, shot(20, Qt::white));
    // The unreadable entry now sits at index 2 and its stored bytes are written back unchanged
    // under 0002_30.00.jpg.
    service.saveScreenshots(shots, lecture);
    EXPECT_EQ(namesIn(folder), (QStringList{"0000_10.00.jpg", "0001_20.00.jpg", "0002_30.00.jpg", "0003_50.00.jpg"}));
    EXPECT_EQ(contents(folder + "/0002_30.00.jpg"), damaged);
    // The shot after it is still encoded as a readable picture.
    EXPECT_FALSE(QImage::fromData(contents(folder + "/0003_50.00.jpg")).isNull());

    // Removed by the user, it goes with the next save.
    shots.removeAt(2);
    service.saveScreenshots(shots, lecture);
    EXPECT_EQ(namesIn(folder), (QStringList{"0000_10.00.jpg", "0001_20.00.jpg", "0002_50.00.jpg"}));

    // One whose file could not be opened cannot be written back: the save
    // fails and the saved set stays whole.
    const QStringList before = namesIn(folder);
    // With no bytes kept there is nothing to write back, so the save throws code 2 before
    // replacing anything.
    CapturedScreenshot unopened{QUuid::createUuid(), QImage(), QImage(), 40};
    unopened.unreadableFile = CapturedScreenshot::UnreadableFile{QStringLiteral("0002_40.00.jpg"),
                                                                 QStringLiteral("Permission denied"), std::nullopt};
    try {
        service.saveScreenshots({shots[0], unopened}, lecture);
        ADD_FAILURE() << "the save must fail";
    } catch (const ScreenshotCaptureError& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("ScreenshotCaptureService"));
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.localizedDescription(),
                  QStringLiteral("A saved screenshot could not be read; remove it from the transcript to save the others."));
    }
    EXPECT_EQ(namesIn(folder), before);
}

TEST(ScreenshotFilesTest, WriteErrorsGoToTheLocalFallbackFolder)
{
    // A synced container whose screenshots folder cannot hold folders.
    const QString container = QDir::homePath() + QStringLiteral("/Cloud");
    QDir().mkpath(container);
    // Points the cloud container at a folder under the home directory. The resolver's output is
    // captured so it stays out of the test log.
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    testing::internal::CaptureStdout();
    AppPaths::resolveCloudContainer(1, {}, [](std::chrono::seconds, std::stop_token) {});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(AppPaths::cloudDocumentsURL());
    const QString cloudScreenshots = AppPaths::screenshotsDirectory();
    ASSERT_TRUE(cloudScreenshots.startsWith(container));
    QDir(cloudScreenshots).removeRecursively();
    // A plain file in place of the cloud screenshots directory makes creating the lecture folder
    // there fail.
    QFile blocker(cloudScreenshots);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const Service service;
    testing::internal::CaptureStdout();
    const QStringList paths = service.saveScreenshots({shot(3, Qt::red)}, lecture);
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    // The fallback keeps the same lecture folder name under the local base's screenshots
    // directory.
    const QString fallback = AppPaths::localBase() + QStringLiteral("/screenshots/0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(paths, QStringList{fallback + "/0000_3.00.jpg"});
    // The console line names the lecture and the fallback path it wrote to.
    EXPECT_TRUE(console.contains(QString::fromUtf8("[screenshots] iCloud write failed for 0F8FAD5B-D9CB-469F-A165-70867728950E \u2014 falling back to local App Support: ")
                                 + fallback))
        << console.toStdString();
    // Loading reads the lecture's folder in the container only.
    EXPECT_TRUE(service.loadScreenshots(lecture).isEmpty());
}
