// What library rows, the statistics footer and the welcome view's drop show
// and decide, without windows.

#include "app/LectureRowPresentation.h"
#include "app/LectureThumbnailLoader.h"
#include "app/StatisticsFormat.h"
#include "app/WelcomeDrop.h"
#include "library/LectureFileCache.h"

#include "MediaFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vellumark;
using Presentation = LectureRowPresentation;
using Colour = Presentation::StatusColour;
using Picture = Presentation::Picture;

namespace {

// Encodes a solid-colour image as JPEG bytes in memory, so tests can hand the loader title-image
// data whose colour is known; JPEG is lossy, so colour is later compared by hue only.
QByteArray jpeg(QColor colour, QSize size = {40, 30})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace

TEST(LibraryRowTest, StatusTable)
{
    // Matching is case-sensitive: "Complete" and the empty string, like any unknown value, get the
    // same entry as "pending".
    const QList<std::pair<QString, Presentation::Status>> cases{
        {"pending", {"circle", Colour::secondary, "status.ready"}},
        {"missing", {"exclamationmark.triangle.fill", Colour::orange, "status.missing"}},
        {"transcribing", {"waveform", Colour::secondary, "status.transcribing"}},
        {"capturing_screenshots", {"camera", Colour::secondary, "status.capturing.screenshots"}},
        {"consolidating", {"sparkles", Colour::secondary, "status.consolidating"}},
        {"generating_page", {"doc.richtext", Colour::secondary, "status.generating.page"}},
        {"complete", {"checkmark.circle.fill", Colour::green, "status.complete"}},
        {"failed", {"exclamationmark.circle.fill", Colour::red, "status.failed"}},
        {"Complete", {"circle", Colour::secondary, "status.ready"}},
        {"", {"circle", Colour::secondary, "status.ready"}},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(Presentation::status(raw), expected) << raw.toStdString();
}

TEST(LibraryRowTest, FrameTimeAndBadge)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected frame time is a twentieth of the duration but never under one second: 600 gives
    // 30 and 21 gives 1.05, while 10 would give 0.5 and is raised to 1. A duration that is
    // missing, zero, negative or NaN gives 2.
    const QList<std::pair<std::optional<double>, double>> times{
        {600.0, 30.0}, {10.0, 1.0}, {0.0, 2.0}, {std::nullopt, 2.0}, {-5.0, 2.0}, {nan, 2.0}, {21.0, 1.05},
    };
    for (const auto& [duration, expected] : times)
        EXPECT_DOUBLE_EQ(Presentation::thumbnailFrameSeconds(duration), expected);

    using Location = ExportManager::ExportStorageLocation;
    // A badge symbol appears only when the row was exported and the location is not none.
    EXPECT_EQ(Presentation::exportBadgeSymbol(true, Location::icloud), QStringLiteral("icloud"));
    EXPECT_EQ(Presentation::exportBadgeSymbol(true, Location::local), QStringLiteral("internaldrive"));
    EXPECT_EQ(Presentation::exportBadgeSymbol(true, Location::none), std::nullopt);
    EXPECT_EQ(Presentation::exportBadgeSymbol(false, Location::local), std::nullopt);
}

// The record's title image, else the cache file, else a grabbed frame, else
// the symbol; undecodable bytes fall through to the next source.
TEST(LibraryRowTest, PicturePrecedence)
{
    // Needs ffmpeg on the path to produce a three-second 320 x 240 test video, the source for
    // grabbed frames.
    QTemporaryDir folder;
    const QString keyframes = folder.filePath(QStringLiteral("keyframes"));
    QDir().mkpath(keyframes);
    const QString video = folder.filePath(QStringLiteral("lecture.mp4"));
    ASSERT_TRUE(test::MediaFixtures::runFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=3", "-c:v", "mpeg4", video}));
    const QUuid withFile = QUuid::createUuid();
    // The cache file is named from the lecture's UUID and holds blue, so a case can tell it apart
    // from the red title image.
    QFile file(QDir(keyframes).filePath(LectureFileCache::fileName(withFile, QStringLiteral(".jpg"))));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg(Qt::blue));
    file.close();

    // One row of the precedence table: the request parts, whether grabbing a frame is allowed, the
    // expected source, and a colour to check (invalid means no check).
    struct Case
    {
        const char* name;
        QUuid id;
        std::optional<QByteArray> keyframeData;
        std::optional<QString> media;
        bool grab;
        Picture expected;
        QColor colour;
    };
    // With grabbing off and neither a title image nor a cache file, the result is the placeholder
    // even though the video exists.
    const QList<Case> cases{
        {"title image first", withFile, jpeg(Qt::red), video, true, Picture::keyframe, Qt::red},
        {"undecodable title image, cache file next", withFile, QByteArray("not a picture"), video, true, Picture::keyframe, Qt::blue},
        {"no title image, no file: a frame", QUuid::createUuid(), std::nullopt, video, true, Picture::automaticThumbnail, {}},
        {"a frame only once", QUuid::createUuid(), std::nullopt, video, false, Picture::placeholder, {}},
        {"media gone", QUuid::createUuid(), std::nullopt, folder.filePath("gone.mp4"), true, Picture::placeholder, {}},
        {"no media path", QUuid::createUuid(), std::nullopt, std::nullopt, true, Picture::placeholder, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The static load runs synchronously and picks the first source that decodes.
        const auto thumbnail = LectureThumbnailLoader::load({testCase.id, testCase.keyframeData, testCase.media}, keyframes, testCase.grab);
        EXPECT_EQ(thumbnail.picture, testCase.expected);
        if (testCase.colour.isValid()) {
            const QColor centre = thumbnail.image.pixelColor(thumbnail.image.rect().center());
            // Tolerance of 12 on hue absorbs JPEG colour drift at the centre pixel.
            EXPECT_NEAR(centre.hue(), testCase.colour.hue(), 12);
        }
        if (testCase.expected == Picture::automaticThumbnail) {
            // 320 x 240 within 96 x 64, aspect ratio kept.
            EXPECT_EQ(thumbnail.image.height(), 64);
            // Height limits the scale because 64/240 is about 0.267, below 96/320 = 0.3; the width
            // is 320 × 64 / 240 ≈ 85.3, so 85 ± 1.
            EXPECT_NEAR(thumbnail.image.width(), 85, 1);
        }
    }
    // Arguments are whether a title image and whether an automatic thumbnail exist; the title
    // image wins when both do.
    EXPECT_EQ(Presentation::picture(true, true), Picture::keyframe);
    EXPECT_EQ(Presentation::picture(false, true), Picture::automaticThumbnail);
    EXPECT_EQ(Presentation::picture(false, false), Picture::placeholder);
}

TEST(LibraryRowTest, LoaderCachesByTitleImageSizeAndDropsForgottenRows)
{
    // The instance loader works asynchronously: a miss returns nothing, starts a load and later
    // emits thumbnailReady with the lecture's UUID.
    LectureThumbnailLoader loader;
    QSignalSpy ready(&loader, &LectureThumbnailLoader::thumbnailReady);
    const QUuid id = QUuid::createUuid();
    const LectureThumbnailLoader::Request red{id, jpeg(Qt::red), std::nullopt};
    EXPECT_FALSE(loader.thumbnail(red));
    // Up to thirty seconds for the background decode; after it the same request must hit the
    // cache.
    ASSERT_TRUE(ready.wait(30000));
    ASSERT_TRUE(loader.thumbnail(red));
    EXPECT_EQ(loader.thumbnail(red)->picture, Picture::keyframe);

    // Same byte count: the cached picture stays; another count loads anew.
    QByteArray sameSize = jpeg(Qt::green);
    // The bytes now differ from the red image but have the same length, and the test expects a
    // cache hit, so a changed title image of equal size keeps the old picture.
    sameSize.resize(red.keyframeData->size());
    EXPECT_TRUE(loader.thumbnail({id, sameSize, std::nullopt}));
    const LectureThumbnailLoader::Request larger{id, jpeg(Qt::green, {80, 60}), std::nullopt};
    // A different byte count misses and starts a new load for the same id; forgetting the id next
    // must discard that pending result.
    EXPECT_FALSE(loader.thumbnail(larger));
    loader.forget(id);
    const QUuid other = QUuid::createUuid();
    loader.thumbnail({other, jpeg(Qt::blue), std::nullopt});
    ASSERT_TRUE(ready.wait(30000));
    // The signal's first argument is the lecture UUID; the last one must belong to the other row,
    // not the forgotten load.
    EXPECT_EQ(ready.last().first().value<QUuid>(), other);
    EXPECT_FALSE(loader.thumbnail(larger)) << "the forgotten load left nothing in the cache";
}

TEST(LibraryRowTest, LoaderAnswersEveryRowOfAPaintLoadedInBatches)
{
    LectureThumbnailLoader loader;
    QSignalSpy ready(&loader, &LectureThumbnailLoader::thumbnailReady);
    // More rows than one job takes, and not a multiple of it; one row scrolls away.
    QList<LectureThumbnailLoader::Request> requests;
    // Twice the per-job count plus three forces a partial final batch, so a loader that only
    // answers full batches would hang here.
    for (int index = 0; index < 2 * LectureThumbnailLoader::loadsPerJob + 3; ++index)
        requests.append({QUuid::createUuid(), jpeg(index % 2 ? Qt::red : Qt::blue), std::nullopt});
    for (const auto& request : requests)
        EXPECT_FALSE(loader.thumbnail(request));
    // Forgotten straight after being requested, before any batch could finish.
    loader.forget(requests.front().lectureID);
    // Waits until every row but the forgotten one has been answered; a single wait may return
    // after several signals.
    while (ready.size() < requests.size() - 1)
        ASSERT_TRUE(ready.wait(30000));
    QSet<QUuid> answered;
    for (const QList<QVariant>& signal : ready)
        answered.insert(signal.first().value<QUuid>());
    EXPECT_FALSE(answered.contains(requests.front().lectureID));
    for (qsizetype index = 1; index < requests.size(); ++index) {
        EXPECT_TRUE(answered.contains(requests[index].lectureID)) << index;
        const auto thumbnail = loader.thumbnail(requests[index]);
        ASSERT_TRUE(thumbnail) << index;
        EXPECT_EQ(thumbnail->picture, Picture::keyframe);
    }
    EXPECT_FALSE(loader.thumbnail(requests.front())) << "the forgotten row loads only when asked again";
}

TEST(StatisticsFormatTest, FiguresInEveryLanguage)
{
    // A German default locale, yet the expected strings use a dot for decimals and no digit
    // grouping (12345), so these figures do not follow the locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Zero, negative, NaN and infinite give a dash. Minutes are truncated, not rounded: 59 s gives
    // 0m and 3599 gives 59m. 7384.9 s is 2 whole hours with 184.9 s left, giving 2h 3m.
    const QList<std::pair<double, QString>> durations{
        {0, "—"}, {-3, "—"}, {std::nan(""), "—"}, {INFINITY, "—"}, {59, "0m"}, {61, "1m"}, {3599, "59m"},
        {3600, "1h 0m"}, {7384.9, "2h 3m"}, {43500, "12h 5m"}, {360000, "100h 0m"},
    };
    for (const auto& [seconds, expected] : durations)
        EXPECT_EQ(StatisticsFormat::formattedDuration(seconds), expected) << seconds;
    // Below 1000 the count is printed plainly. From 1000 to 9999 it gets one decimal with "k", and
    // 9960 rounds up to 10.0k. From 10000 it is rounded to whole thousands: 10499 gives 10k and
    // 10500 gives 11k.
    const QList<std::pair<int, QString>> words{
        {0, "—"}, {-1, "—"}, {1, "1"}, {999, "999"}, {1000, "1.0k"}, {1500, "1.5k"}, {9960, "10.0k"},
        {10000, "10k"}, {10499, "10k"}, {10500, "11k"}, {123456, "123k"},
    };
    for (const auto& [count, expected] : words)
        EXPECT_EQ(StatisticsFormat::formattedWords(count), expected) << count;
    EXPECT_EQ(StatisticsFormat::formattedCount(12345), "12345");
    // Restores the C locale so later tests in the same process see the usual default.
    QLocale::setDefault(QLocale::c());
}

TEST(WelcomeDropTest, DropTable)
{
    QTemporaryDir folder;
    // Creates an empty file, closed when the temporary QFile is destroyed, and returns its
    // local-file URL.
    const auto make = [&](const QString& name) {
        QFile(folder.filePath(name)).open(QIODevice::WriteOnly);
        return QUrl::fromLocalFile(folder.filePath(name));
    };
    const QUrl upper = make("Lecture 1.MOV");
    const QUrl mp4 = make("talk.final.mp4");
    const QUrl m4v = make("clip.m4v");
    const QUrl text = make("notes.txt");
    // A directory with a video extension, to show that only regular files count.
    QDir().mkpath(folder.filePath("x.mov"));
    const QUrl directory = QUrl::fromLocalFile(folder.filePath("x.mov"));
    const QUrl gone = QUrl::fromLocalFile(folder.filePath("gone.mp4"));
    // A remote URL has no local file, so it can never be a dropped video.
    const QUrl web(QStringLiteral("https://example.org/video.mp4"));

    using Video = WelcomeDrop::DroppedVideo;
    // The title is the file name minus only its last extension, and the extension check ignores
    // case. Only the first URL is examined, so a text file ahead of a video rejects the whole
    // drop.
    const QList<std::tuple<const char*, QList<QUrl>, std::optional<Video>>> cases{
        {"upper-case extension", {upper}, Video{"Lecture 1", upper.toLocalFile()}},
        {"only the last extension goes", {mp4}, Video{"talk.final", mp4.toLocalFile()}},
        {"m4v", {m4v}, Video{"clip", m4v.toLocalFile()}},
        {"only the first file counts", {text, mp4}, std::nullopt},
        {"first of two videos", {m4v, mp4}, Video{"clip", m4v.toLocalFile()}},
        {"a folder named like a video", {directory}, std::nullopt},
        {"a file that is gone", {gone}, std::nullopt},
        {"no file address", {web}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& [name, urls, expected] : cases)
        EXPECT_EQ(WelcomeDrop::droppedVideo(urls), expected) << name;

    // A drag carrying any file URL is accepted, even a text file; whether it is a video is decided
    // only on drop. Plain text without URLs is refused.
    QMimeData files;
    files.setUrls({text});
    EXPECT_TRUE(WelcomeDrop::acceptsDrag(files));
    QMimeData words;
    words.setText(QStringLiteral("selected text"));
    EXPECT_FALSE(WelcomeDrop::acceptsDrag(words));
}
