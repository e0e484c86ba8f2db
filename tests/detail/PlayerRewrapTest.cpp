// The player's MP4 rewrap of a lecture's MPEG-TS video: made once in the
// application's cache and used while the video is the same; what a run cut
// short or a replaced video left goes, and so does the whole with the
// lecture's cache.

#include "MediaFixtures.h"

#include "detail/PlayerRewrap.h"
#include "library/AtomicFileWriter.h"
#include "library/LectureFileCache.h"
#include "library/PlayerRewrapCache.h"
#include "platform/media/MediaAsset.h"

#include "TestPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vellumark;
using namespace vellumark::test;

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A file in the folder, written an hour ago or now.
void leave(const QString& path, const QDateTime& written)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("partial");
    file.flush();
    ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
}

} // namespace

TEST(PlayerRewrapTest, MadeOnceInTheCacheAndKeptWhileItsVideoStaysTheSame)
{
    ASSERT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).startsWith(QDir::homePath()))
        << "the test runs in a home of its own";
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("Vorlesung über Optik.ts"));
    const QStringList picture{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
                              "-c:v", "libx264", "-c:a", "aac"};
    ASSERT_TRUE(MediaFixtures::runFFmpeg(picture + QStringList{video}));
    const QByteArray videoBytes = [&] {
        QFile file(video);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const QUuid lecture = QUuid::createUuid();
    const QString cache = PlayerRewrapCache::lectureFolder(lecture);

    const PlayerRewrap::Outcome made = PlayerRewrap::prepare(lecture, video);
    ASSERT_TRUE(made.path) << made.detail.toStdString();
    EXPECT_EQ(QFileInfo(*made.path).absolutePath(), cache);
    EXPECT_EQ(entries(cache), QStringList{QFileInfo(*made.path).fileName()});
    QFile original(video);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), videoBytes) << "the video stays as it was";
    original.close();

    // Shown again: the same file, not written again.
    const ino_t inode = inodeOf(*made.path);
    const PlayerRewrap::Outcome again = PlayerRewrap::prepare(lecture, video);
    EXPECT_EQ(again.path, made.path);
    EXPECT_EQ(inodeOf(*made.path), inode);

    // A rewrap cut short is made again; temporaries of writes that an
    // earlier process left go, one written now may be another's under way.
    const QByteArray temporaryStart = AtomicFileWriter::temporaryNameStart(QFile::encodeName(QFileInfo(*made.path).fileName()));
    const QString abandoned = QDir(cache).filePath(QString::fromLatin1(temporaryStart + "AbCdEf"));
    const QString underWay = QDir(cache).filePath(QString::fromLatin1(temporaryStart + "GhIjKl"));
    leave(abandoned, QDateTime::currentDateTime().addSecs(-3600));
    leave(underWay, QDateTime::currentDateTime().addSecs(60));
    ASSERT_TRUE(QFile::resize(*made.path, QFileInfo(*made.path).size() / 2));
    const PlayerRewrap::Outcome remade = PlayerRewrap::prepare(lecture, video);
    ASSERT_EQ(remade.path, made.path) << remade.detail.toStdString();
    EXPECT_TRUE(MediaAsset::open(*made.path));
    EXPECT_FALSE(QFile::exists(abandoned));
    EXPECT_TRUE(QFile::exists(underWay));
    QFile::remove(underWay);

    // Another video in its place has a rewrap of its own; the earlier one goes.
    ASSERT_TRUE(QFile::remove(video));
    ASSERT_TRUE(MediaFixtures::runFFmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=3", "-c:v", "libx264",
                                                     video}));
    const PlayerRewrap::Outcome replaced = PlayerRewrap::prepare(lecture, video);
    ASSERT_TRUE(replaced.path) << replaced.detail.toStdString();
    EXPECT_NE(replaced.path, made.path);
    EXPECT_EQ(entries(cache), QStringList{QFileInfo(*replaced.path).fileName()});

    // Stopped, it leaves nothing taken for a rewrap.
    ASSERT_TRUE(QFile::remove(*replaced.path));
    std::stop_source stop;
    stop.request_stop();
    const PlayerRewrap::Outcome stopped = PlayerRewrap::prepare(lecture, video, stop.get_token());
    EXPECT_EQ(stopped.failure, PlayerRewrap::Outcome::Failure::stopped);
    EXPECT_EQ(entries(cache), QStringList());

    // The lecture's rewraps go with it, and its folder when nothing else
    // is in it; another lecture's stay.
    const QUuid other = QUuid::createUuid();
    ASSERT_TRUE(PlayerRewrap::prepare(lecture, video).path);
    ASSERT_TRUE(PlayerRewrap::prepare(other, video).path);
    const QString otherCache = PlayerRewrapCache::lectureFolder(other);
    leave(QDir(otherCache).filePath(QStringLiteral("notes.txt")), QDateTime::currentDateTime());
    LectureFileCache::removeFiles(lecture);
    EXPECT_FALSE(QFileInfo::exists(cache));
    EXPECT_EQ(entries(otherCache).size(), 2);
    // Only what was written as a rewrap: a file put there by someone else stays.
    LectureFileCache::removeFiles(other);
    EXPECT_EQ(entries(otherCache), QStringList{QStringLiteral("notes.txt")});
    QFile::remove(QDir(otherCache).filePath(QStringLiteral("notes.txt")));
    PlayerRewrapCache::remove(other);
    EXPECT_FALSE(QFileInfo::exists(otherCache));
}
