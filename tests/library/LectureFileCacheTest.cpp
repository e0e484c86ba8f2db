/*
 * Tests LectureFileCache, which keeps one transcript, keyframe and consolidated-notes file per
 * lecture, each under its own AppPaths folder and named by the lecture's uppercase ID plus an
 * extension. The cases check that writes replace the whole file, that temporaries left by killed
 * writes are cleared, and that background writes, direct writes and removals happen in the order
 * they were asked for. They also check that a folder that cannot be made fails quietly, that
 * removal reaches only the current base and lecture, that reads accept only small regular files
 * without blocking, and that a full disk keeps the earlier file.
 */
#include "library/AppPaths.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"

#include "FullDisk.h"
#include "TestPrinters.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMutex>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vellumark;

namespace {

// Both constants name the same lecture, and upperID is the form that file and folder names use.
const QUuid lectureID = QUuid::fromString(QStringLiteral("{6f1c2a9e-0b7d-4c5e-9a3f-12ab34cd56ef}"));
const QString upperID = QStringLiteral("6F1C2A9E-0B7D-4C5E-9A3F-12AB34CD56EF");

// An unreadable file gives a marker rather than empty bytes, so it cannot pass for an empty file
// in a comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Parent folders are made first; a failed ASSERT here returns only from this helper, not from the
// calling test.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Each row pairs a writer with the folder it must use and the extension its file gets.
TEST(LectureFileCache, WritesEachKindUnderItsFolderAndReplacesIt)
{
    const struct {
        void (*write)(const QByteArray&, const QUuid&);
        QString (*folder)();
        const char* extension;
    } kinds[] = {
        {&LectureFileCache::writeTranscript, &AppPaths::transcriptsDirectory, ".json"},
        {&LectureFileCache::writeKeyframe, &AppPaths::keyframesDirectory, ".jpg"},
        {&LectureFileCache::writeConsolidated, &AppPaths::consolidatedDirectory, ".md"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.extension);
        // The folder must not exist before the first write, so the write itself has to create it.
        EXPECT_FALSE(QFileInfo::exists(kind.folder()));
        // The first content is longer than the second, so a write that failed to truncate would
        // leave a tail after "second".
        kind.write(QByteArray("first version, longer than the second"), lectureID);
        const QString path = kind.folder() + "/" + upperID + kind.extension;
        EXPECT_EQ(readAll(path), QByteArray("first version, longer than the second"));
        kind.write(QByteArray("second"), lectureID);
        EXPECT_EQ(readAll(path), QByteArray("second"));
        // Only the final file may remain; no temporary is left beside it.
        EXPECT_EQ(QDir(kind.folder()).entryList(QDir::Files), QStringList{upperID + kind.extension});
    }
}

// What killed writes left in a mirror folder (the writer's temporaries of
// mirror files, of any lecture) goes before the folder is written next;
// other files, and a temporary of a write this process may be making, stay.
TEST(LectureFileCache, TemporariesThatKilledWritesLeftGoBeforeTheNextWrite)
{
    const struct {
        void (*write)(const QByteArray&, const QUuid&);
        QString (*folder)();
        const char* extension;
    } kinds[] = {
        {&LectureFileCache::writeTranscript, &AppPaths::transcriptsDirectory, ".json"},
        {&LectureFileCache::writeKeyframe, &AppPaths::keyframesDirectory, ".jpg"},
        {&LectureFileCache::writeConsolidated, &AppPaths::consolidatedDirectory, ".md"},
    };
    // A second lecture's ID shows that leftovers of any lecture are cleared, not just those of the
    // lecture being written.
    const QString otherID = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.extension);
        const QString extension = QString::fromLatin1(kind.extension);
        // The writer's form, and that of earlier versions: a mirror file's
        // name is the program's own.
        const QStringList left{u'.' + upperID + extension + QStringLiteral(".vellumark-tmp-Ab12Cd"), u'.' + otherID + extension + QStringLiteral(".zZ9yY8"),
                               u'.' + upperID + extension + QStringLiteral(".Ab12Cd")};
        // These stay: a lowercase ID, a base name that is not an ID, a suffix other than a
        // temporary's, and a plain hidden file.
        const QStringList kept{u'.' + upperID.toLower() + extension + QStringLiteral(".Ab12Cd"), QStringLiteral(".notes") + extension + QStringLiteral(".Ab12Cd"),
                               QStringLiteral(".notes") + extension + QStringLiteral(".vellumark-tmp-Ab12Cd"),
                               u'.' + upperID + extension + QStringLiteral(".partial"), QStringLiteral(".hidden")};
        // Every planted file is dated an hour back, so age alone cannot be what spares the kept
        // ones.
        for (const QString& name : left + kept) {
            writeFile(kind.folder() + u'/' + name, "left");
            QFile file(kind.folder() + u'/' + name);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        // This temporary has a current modification time, unlike the hour-old ones, and it must
        // survive the write.
        const QString ownWrite = u'.' + otherID + extension + QStringLiteral(".vellumark-tmp-N0wN0w");
        writeFile(kind.folder() + u'/' + ownWrite, "being written");
        kind.write(QByteArray("bytes"), lectureID);
        QStringList expected = kept;
        expected << upperID + extension << ownWrite;
        expected.sort();
        // The expected list is the kept files plus the new mirror file and the fresh temporary,
        // sorted to match the name-ordered listing.
        EXPECT_EQ(QDir(kind.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }
}

TEST(LectureFileCache, BackgroundWritesLandInOrderAndDirectCallsComeAfterThem)
{
    const QString transcript = AppPaths::transcriptsDirectory() + "/" + upperID + ".json";
    QFuture<void> last;
    for (int version = 1; version <= 20; ++version)
        last = LectureFileCache::writeTranscriptInBackground(QByteArray::number(version), lectureID);
    last.waitForFinished();
    EXPECT_EQ(readAll(transcript), QByteArray("20"));

    // A direct write waits for those queued before it, so it is the one that stays.
    for (int version = 1; version <= 20; ++version)
        last = LectureFileCache::writeTranscriptInBackground(QByteArray::number(version), lectureID);
    // The direct write is issued while background writes are still queued, and it must land after
    // all of them.
    LectureFileCache::writeTranscript("direct", lectureID);
    last.waitForFinished();
    EXPECT_EQ(readAll(transcript), QByteArray("direct"));

    // And a removal leaves nothing that was queued before it.
    QFuture<void> keyframe = LectureFileCache::writeKeyframeInBackground("jpeg", lectureID);
    QFuture<void> notes = LectureFileCache::writeConsolidatedInBackground("# Notes", lectureID);
    // The two queued writes come before the removal, so they run first and the removal leaves
    // neither file behind.
    LectureFileCache::removeFiles(lectureID);
    keyframe.waitForFinished();
    notes.waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(transcript));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::keyframesDirectory() + "/" + upperID + ".jpg"));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::consolidatedDirectory() + "/" + upperID + ".md"));
}

TEST(LectureFileCache, AFolderThatCannotBeMadeIsIgnoredAndLeavesNoFile)
{
    // A plain file where the folder should be: neither folder nor file can be made.
    const QString folder = AppPaths::transcriptsDirectory();
    // A plain file sits where the folder should be, so neither mkpath nor the file write can
    // succeed.
    writeFile(folder, "not a folder");
    LectureFileCache::writeTranscript(QByteArray("[]"), lectureID);
    EXPECT_EQ(readAll(folder), QByteArray("not a folder"));
    // Listing the parent with hidden entries shows that no temporary was left beside the blocking
    // file either.
    EXPECT_EQ(QDir(QFileInfo(folder).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"transcripts"});
}

TEST(LectureFileCache, RemovingDeletesEveryFileOfTheLectureAndNothingElse)
{
    const QUuid otherID = QUuid::createUuid();
    for (const QUuid& id : {lectureID, otherID}) {
        LectureFileCache::writeTranscript("[]", id);
        LectureFileCache::writeKeyframe("jpeg", id);
        LectureFileCache::writeConsolidated("# Notes", id);
        // Each lecture's screenshots sit in a folder named by its uppercase ID.
        const QString screenshots = AppPaths::screenshotsDirectory() + "/" + id.toString(QUuid::WithoutBraces).toUpper();
        writeFile(screenshots + "/0001_12.50.jpg", "a");
        writeFile(screenshots + "/0002_30.00.jpg", "b");
    }

    LectureFileCache::removeFiles(lectureID);

    EXPECT_FALSE(QFileInfo::exists(AppPaths::transcriptsDirectory() + "/" + upperID + ".json"));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::keyframesDirectory() + "/" + upperID + ".jpg"));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::consolidatedDirectory() + "/" + upperID + ".md"));
    EXPECT_FALSE(QFileInfo::exists(AppPaths::screenshotsDirectory() + "/" + upperID));
    const QString other = otherID.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_TRUE(QFileInfo::exists(AppPaths::transcriptsDirectory() + "/" + other + ".json"));
    EXPECT_TRUE(QFileInfo::exists(AppPaths::screenshotsDirectory() + "/" + other + "/0002_30.00.jpg"));

    // A lecture without files is removed without complaint.
    LectureFileCache::removeFiles(QUuid::createUuid());
    LectureFileCache::removeFiles(lectureID);
}

TEST(LectureFileCache, OnlyTheCurrentBaseIsTouched)
{
    LectureFileCache::writeConsolidated("local notes", lectureID);
    const QString localFile = AppPaths::consolidatedDirectory() + "/" + upperID + ".md";

    const QString container = QDir::homePath() + "/Cloud";
    QDir().mkpath(container);
    // Pointing the cloud container at a folder and resolving it moves the base that later writes
    // and removals use.
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    testing::internal::CaptureStdout();
    AppPaths::resolveCloudContainer(1);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(AppPaths::cloudDocumentsURL());

    LectureFileCache::writeConsolidated("cloud notes", lectureID);
    // The cloud base keeps its files under Documents, with the same folder and file names as the
    // local base.
    EXPECT_EQ(readAll(container + "/Documents/consolidated/" + upperID + ".md"), QByteArray("cloud notes"));
    LectureFileCache::removeFiles(lectureID);
    EXPECT_FALSE(QFileInfo::exists(container + "/Documents/consolidated/" + upperID + ".md"));
    // The local file was written before the switch and must survive a removal made against the
    // cloud base.
    EXPECT_EQ(readAll(localFile), QByteArray("local notes"));
}

namespace {

// The lines the program logs while it lives.
class LogLines
{
public:
    // A message handler is a plain function pointer, so the capture-free lambda stores lines in
    // static members; the mutex guards them because reads log from pool threads.
    LogLines()
    {
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
            QMutexLocker lock(&s_mutex);
            s_lines.append(line);
        });
    }
    // The earlier handler comes back when the recorder goes out of scope.
    ~LogLines() { qInstallMessageHandler(m_previous); }
    // Counts the logged lines containing the text, such as one path, across all threads.
    qsizetype mentioning(const QString& text) const
    {
        QMutexLocker lock(&s_mutex);
        return std::count_if(s_lines.cbegin(), s_lines.cend(), [&](const QString& line) { return line.contains(text); });
    }

private:
    // Shared by every instance; each construction clears the lines, so only one recorder should be
    // live at a time.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// A mirror file is input: only a regular file within the store's limit is
// read, never through a link, and the read never waits for a pipe's writer;
// anything else reads as absent, logged once. A missing file is no news.
TEST(LectureFileCache, OnlyARegularFileWithinTheLimitIsReadAndNoReadWaits)
{
    const QString folder = AppPaths::transcriptsDirectory();
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/elsewhere.json"), "[]");
    // make builds whatever sits at the path, read is the expected result, and logged says whether
    // exactly one line names the path.
    struct Case
    {
        const char* name;
        std::function<void(const QString&)> make;
        std::optional<QByteArray> read;
        bool logged;
    };
    const Case cases[] = {
        {"a regular file", [](const QString& path) { writeFile(path, "[1]"); }, QByteArray("[1]"), false},
        {"an empty file", [](const QString& path) { writeFile(path, ""); }, QByteArray(""), false},
        {"no file", [](const QString&) {}, std::nullopt, false},
        {"a pipe no one writes to", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         std::nullopt, true},
        {"a link to an endless device",
         [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); }, std::nullopt, true},
        {"a link to a regular file",
         [&](const QString& path) { ASSERT_TRUE(QFile::link(folder + QStringLiteral("/elsewhere.json"), path)); }, std::nullopt, true},
        {"a link to nothing", [&](const QString& path) { ASSERT_TRUE(QFile::link(folder + QStringLiteral("/gone"), path)); },
         std::nullopt, true},
        {"a folder", [](const QString& path) { QDir().mkpath(path); }, std::nullopt, true},
        {"a file over the limit",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_TRUE(file.resize(LibraryStore::maximumDataFileBytes + 1)); // sparse: no disk space taken
         },
         std::nullopt, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new ID for each case gives each one a path of its own, so cases cannot disturb one
        // another.
        const QUuid id = QUuid::createUuid();
        const QString path = LectureFileCache::filePath(folder, id, QStringLiteral(".json"));
        testCase.make(path);
        // The recorder starts after make, so only lines logged by the reads are counted.
        LogLines log;
        // Two rounds: the second read must give the same answer without logging a second time.
        for (int round = 0; round < 2; ++round) {
            // The read runs on a pool thread, so an open that blocks on a pipe stalls that thread
            // and not the test, which polls for up to ten seconds.
            QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path] { return LectureFileCache::read(path); });
            QDeadlineTimer deadline(std::chrono::seconds(10));
            while (!reading.isFinished() && !deadline.hasExpired())
                QThread::msleep(5);
            const bool waited = !reading.isFinished();
            if (waited) {
                // A writer that opens and closes the pipe ends the reader's wait.
                const int writer = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                // A non-blocking write-only open of a pipe fails while no reader holds it open,
                // and then there is nothing to close.
                if (writer >= 0)
                    ::close(writer);
                reading.waitForFinished();
            }
            EXPECT_FALSE(waited) << "the read waited";
            EXPECT_EQ(reading.result(), testCase.read);
            // canRead must agree with whether read produced bytes.
            EXPECT_EQ(LectureFileCache::canRead(path), testCase.read.has_value());
        }
        EXPECT_EQ(log.mentioning(path), testCase.logged ? 1 : 0) << "logged once, and only what is not a plain file";
    }
}

// The mirror's writes keep the earlier file whole when the disk is full.
TEST(LectureFileCache, AWriteOnAFullDiskKeepsTheEarlierFile)
{
    test::FullDisk disk;
    // The accessor lambda captures nothing, so the folder lives in a static that the lambda can
    // still reach.
    static QString folder;
    folder = disk.filePath(QStringLiteral("transcripts"));
    const LectureFileCache::FolderAccessor accessor = [] { return folder; };
    LectureFileCache::write(QByteArray("[\"earlier\"]"), lectureID, accessor, QStringLiteral(".json"));
    const QString path = folder + QLatin1Char('/') + upperID + QStringLiteral(".json");
    ASSERT_EQ(readAll(path), QByteArray("[\"earlier\"]"));
    disk.fill();
    // After the disk is filled, a write of failingFileBytes bytes cannot fit and must fail.
    LectureFileCache::write(QByteArray(int(disk.failingFileBytes()), 'x'), lectureID, accessor, QStringLiteral(".json"));
    EXPECT_EQ(readAll(path), QByteArray("[\"earlier\"]"));
    // The failed write leaves neither a temporary nor a damaged file, only the earlier file.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{upperID + QStringLiteral(".json")});
    // Once space is freed, the next write replaces the file normally.
    disk.drain();
    LectureFileCache::write(QByteArray("[\"later\"]"), lectureID, accessor, QStringLiteral(".json"));
    EXPECT_EQ(readAll(path), QByteArray("[\"later\"]"));
}
