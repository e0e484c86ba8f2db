/*
 * Tests the model behind the downloads cache pane, which scans one folder for downloaded media,
 * orders the files, marks those still in use and deletes the rest on request. Each case fills a
 * temporary downloads folder and sets which lecture media paths and which running download stem
 * the model sees. It then calls loadCachedFiles before reading rows, totals and texts. The two
 * callbacks that decide protection are asked at scan time and again right before each deletion, so
 * a case can change their answers between the two. The last two cases check the static
 * display-name and byte-count formatting.
 */
#include "import/URLDownloadService.h"
#include "settings/CacheSettingsModel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

using namespace vellumark;

namespace {

// Fixture owning two temporary folders: downloads is the folder the model scans, and elsewhere
// holds link targets, outside lecture paths and a folder that is never created.
class CacheSettingsModelTest : public ::testing::Test
{
protected:
    // Absolute path of a name inside the downloads folder; the file need not exist.
    QString path(const QString& name) const { return QDir(downloads.path()).filePath(name); }

    // Writes exactly the given number of 'x' bytes so the sizes in each case are known, and
    // returns the full path so it can serve as a lecture media path. A failed open is reported,
    // but the case goes on.
    QString addFile(const QString& name, int bytes)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
        return file.fileName();
    }

    // Built on first use, after the case has made its files. Both callbacks capture this and read
    // mediaPaths and runningStem on every call, so reassigning those fields later in a case
    // changes what the next scan or deletion sees without rebuilding the model.
    CacheSettingsModel& model()
    {
        if (!m_model) {
            m_model = std::make_unique<CacheSettingsModel>(
                downloads.path(), [this] { return mediaPaths; }, [this] { return runningStem; });
        }
        return *m_model;
    }

    // File names in the model's row order, with " (in use)" added to protected rows, so one
    // comparison checks both order and protection.
    QStringList listedNames()
    {
        QStringList names;
        for (const CachedFile& file : model().cachedFiles())
            names.append(file.fileName() + (file.isInUse ? QStringLiteral(" (in use)") : QString()));
        return names;
    }

    // Looks up a row by file name in the current list. When no row matches, the case fails and a
    // static default row is returned, so callers reading isInUse or id still get a valid
    // reference.
    const CachedFile& row(const QString& name)
    {
        for (const CachedFile& file : model().cachedFiles()) {
            if (file.fileName() == name)
                return file;
        }
        static const CachedFile none;
        ADD_FAILURE() << "no row " << name.toStdString();
        return none;
    }

    QTemporaryDir downloads;
    QTemporaryDir elsewhere;
    // Starts as an empty list, meaning the lecture paths were read and none of them uses a file.
    // std::nullopt stands for lecture paths that could not be read.
    std::optional<QStringList> mediaPaths = QStringList();
    // Empty by default, meaning no download is running; an empty string means a run whose output
    // name is not known yet.
    std::optional<QString> runningStem;

private:
    std::unique_ptr<CacheSettingsModel> m_model;
};

} // namespace

// Sizes 5, 10 and 7 total 22, and b.mp4 is a lecture's media, so 5 + 7 = 12 bytes are removable.
// Unprotected rows come first, largest first (c at 7 before a at 5), and the protected row comes
// last.
TEST_F(CacheSettingsModelTest, ListsUnprotectedLargestFirstThenProtectedWithTheirTexts)
{
    addFile(QStringLiteral("a.mp4"), 5);
    mediaPaths = QStringList{addFile(QStringLiteral("b.mp4"), 10)};
    addFile(QStringLiteral("c.mp4"), 7);
    // The model reports loading from construction until its first scan ends.
    EXPECT_TRUE(model().isLoading());
    model().loadCachedFiles();

    EXPECT_FALSE(model().isLoading());
    EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("c.mp4"), QStringLiteral("a.mp4"), QStringLiteral("b.mp4 (in use)")}));
    EXPECT_EQ(model().totalSize(), 22);
    EXPECT_EQ(model().removableSize(), 12);
    EXPECT_EQ(model().protectedCount(), 1);
    EXPECT_EQ(model().fileCountText(), QStringLiteral("3 files"));
    EXPECT_EQ(model().confirmTitle(), QStringLiteral("Remove 2 of 3 downloaded videos?"));
    EXPECT_EQ(model().confirmMessage(), QStringLiteral("1 file is used by a lecture and stays."));
    EXPECT_EQ(model().confirmButtonTitle(), QStringLiteral("Remove 2 (12 bytes)"));

    // Deletes only the two unprotected files and drops their rows; the protected file stays on
    // disk and in the list.
    model().removeAllRemovable();
    EXPECT_EQ(listedNames(), QStringList{QStringLiteral("b.mp4 (in use)")});
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("a.mp4"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("c.mp4"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("b.mp4"))));
}

// Only regular visible files are listed: a dot-file, a folder named like a video and a dangling
// symbolic link are all left out.
TEST_F(CacheSettingsModelTest, OneFileAloneUsesTheSingularTextsAndNothingElseIsListed)
{
    addFile(QStringLiteral("talk.webm"), 1500);
    addFile(QStringLiteral(".hidden.mp4"), 3);
    QDir(downloads.path()).mkdir(QStringLiteral("folder.mp4"));
    QFile::link(elsewhere.filePath(QStringLiteral("target")), path(QStringLiteral("dangling.mp4")));
    model().loadCachedFiles();
    EXPECT_EQ(listedNames(), QStringList{QStringLiteral("talk.webm")});
    EXPECT_EQ(model().fileCountText(), QStringLiteral("1 file"));
    EXPECT_EQ(model().confirmTitle(), QStringLiteral("Remove the downloaded video?"));
    EXPECT_EQ(model().confirmMessage(), QStringLiteral("To process them again, they must be downloaded again."));
    // 1500 bytes is 1.5 KB in decimal units and is shown as "2 KB". With a single file the button
    // says "Remove All" instead of giving a count.
    EXPECT_EQ(model().confirmButtonTitle(), QStringLiteral("Remove All (2 KB)"));
}

// A downloads folder that was never created ends loading with no rows and an empty count text, and
// raises no error.
TEST_F(CacheSettingsModelTest, AMissingFolderEndsTheScanQuietlyWithAnEmptyList)
{
    CacheSettingsModel missing(elsewhere.filePath(QStringLiteral("never-made")), [] { return QStringList(); },
                               [] { return std::optional<QString>(); });
    missing.loadCachedFiles();
    EXPECT_FALSE(missing.isLoading());
    EXPECT_TRUE(missing.cachedFiles().isEmpty());
    EXPECT_TRUE(missing.fileCountText().isEmpty());
}

// A lecture path protects the downloaded file it reaches, however it is spelled: through a
// symbolic link elsewhere, through a path with a ".." step, or through a hard link. The fourth
// file has no lecture and stays removable.
TEST_F(CacheSettingsModelTest, ALecturesMediaIsProtectedWhateverRouteNamesIt)
{
    const QString viaLink = addFile(QStringLiteral("linked.mp4"), 4);
    const QString viaDots = addFile(QStringLiteral("dotted.mp4"), 4);
    const QString viaHardLink = addFile(QStringLiteral("hard.mp4"), 4);
    addFile(QStringLiteral("orphan.mp4"), 4);
    ASSERT_TRUE(QFile::link(viaLink, elsewhere.filePath(QStringLiteral("lecture.mp4"))));
    // The hard link is made with the POSIX call, because QFile offers only symbolic links; a
    // result of 0 means it succeeded.
    ASSERT_EQ(::link(QFile::encodeName(viaHardLink).constData(),
                     QFile::encodeName(elsewhere.filePath(QStringLiteral("copy.mp4"))).constData()),
              0);
    // The second path leaves the downloads folder with ".." and enters it again by its own name,
    // so it reaches dotted.mp4 without matching its path as a string.
    mediaPaths = QStringList{elsewhere.filePath(QStringLiteral("lecture.mp4")),
                             downloads.path() + QStringLiteral("/../") + QFileInfo(downloads.path()).fileName()
                                 + QStringLiteral("/dotted.mp4"),
                             elsewhere.filePath(QStringLiteral("copy.mp4"))};
    model().loadCachedFiles();
    EXPECT_TRUE(row(QStringLiteral("linked.mp4")).isInUse);
    EXPECT_TRUE(row(QStringLiteral("dotted.mp4")).isInUse);
    EXPECT_TRUE(row(QStringLiteral("hard.mp4")).isInUse);
    EXPECT_FALSE(row(QStringLiteral("orphan.mp4")).isInUse);
    // Removing a protected row fails and leaves its file on disk.
    EXPECT_FALSE(model().removeFile(row(QStringLiteral("linked.mp4")).id));
    EXPECT_TRUE(QFile::exists(viaLink));
}

// The player's copy of a downloaded video in a codec it cannot play lies
// beside the video; it is in use as long as its lecture is.
TEST_F(CacheSettingsModelTest, ALecturesPlayerCopyIsProtectedWithItsLecture)
{
    // The video and its "_h264.mp4" copy share the stem "Optics [abc123]". A copy with another
    // extension, or one whose lecture no longer exists, is not protected. The removable rows come
    // first by size (20, then 10), followed by the protected ones (40, then 30).
    const QString video = addFile(QStringLiteral("Optics [abc123].webm"), 40);
    addFile(QStringLiteral("Optics [abc123]_h264.mp4"), 30);
    addFile(QStringLiteral("Deleted talk_h264.mp4"), 20);
    addFile(QStringLiteral("Optics [abc123]_h264.mkv"), 10);
    mediaPaths = QStringList{video};
    model().loadCachedFiles();
    EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("Deleted talk_h264.mp4"), QStringLiteral("Optics [abc123]_h264.mkv"),
                                          QStringLiteral("Optics [abc123].webm (in use)"),
                                          QStringLiteral("Optics [abc123]_h264.mp4 (in use)")}));
    // Bulk removal keeps the lecture's copy and deletes the orphaned copy.
    model().removeAllRemovable();
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("Optics [abc123]_h264.mp4"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("Deleted talk_h264.mp4"))));

    // The lecture is gone: its copy can go too.
    mediaPaths = QStringList();
    // Once the lecture list is emptied, the same copy becomes removable on the next scan.
    model().loadCachedFiles();
    EXPECT_FALSE(row(QStringLiteral("Optics [abc123]_h264.mp4")).isInUse);
}

// While a download runs, every file of that run is protected, whether partial or per-format.
// Talker.mp4 only starts with the same letters and stays removable.
TEST_F(CacheSettingsModelTest, EveryFileOfARunningDownloadIsProtected)
{
    addFile(QStringLiteral("Talk.f137.mp4.part"), 9);
    addFile(QStringLiteral("Talk.f140.m4a"), 8);
    addFile(QStringLiteral("Talker.mp4"), 7);
    runningStem = path(QStringLiteral("Talk"));
    model().loadCachedFiles();
    EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("Talker.mp4"), QStringLiteral("Talk.f137.mp4.part (in use)"),
                                          QStringLiteral("Talk.f140.m4a (in use)")}));

    // A run that has not named its output yet keeps everything.
    runningStem = QString();
    // An empty running stem protects every file, so nothing is removable.
    model().loadCachedFiles();
    EXPECT_EQ(model().removableFiles().size(), 0);

    // outputStem drops a trailing ".part" or ".part-FragN", a format code such as ".f137" and the
    // last extension. A name made only of an extension, as in "/d/.mp4", is kept whole.
    EXPECT_EQ(URLDownloadService::outputStem(QStringLiteral("/d/Talk.f137.mp4.part")), QStringLiteral("/d/Talk"));
    EXPECT_EQ(URLDownloadService::outputStem(QStringLiteral("/d/My.talk.mp4")), QStringLiteral("/d/My.talk"));
    EXPECT_EQ(URLDownloadService::outputStem(QStringLiteral("/d/x.f251.webm.part-Frag3")), QStringLiteral("/d/x"));
    EXPECT_EQ(URLDownloadService::outputStem(QStringLiteral("/d/.mp4")), QStringLiteral("/d/.mp4"));
}

// When the lecture paths cannot be read, the model cannot tell which files are free, so it marks
// every file in use.
TEST_F(CacheSettingsModelTest, UnreadableLecturesMakeNothingDeletable)
{
    const QString file = addFile(QStringLiteral("a.mp4"), 5);
    mediaPaths = std::nullopt;
    model().loadCachedFiles();
    EXPECT_TRUE(row(QStringLiteral("a.mp4")).isInUse);

    // Readable at the scan, unreadable at the deletion.
    mediaPaths = QStringList();
    // Here the scan sees readable paths and marks the file removable; the read fails only at
    // deletion time.
    model().loadCachedFiles();
    ASSERT_FALSE(row(QStringLiteral("a.mp4")).isInUse);
    mediaPaths = std::nullopt;
    // Single and bulk removal both ask again before deleting. An unreadable answer stops the
    // deletion, keeps the file and records a removal error on the row.
    EXPECT_FALSE(model().removeFile(row(QStringLiteral("a.mp4")).id));
    model().removeAllRemovable();
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(row(QStringLiteral("a.mp4")).removalError.isEmpty());
}

// A file found unprotected at the scan is checked again by removeFile. A lecture now uses it, so
// the deletion is refused and the row is marked in use.
TEST_F(CacheSettingsModelTest, ProtectionIsDecidedAgainRightBeforeDeleting)
{
    const QString file = addFile(QStringLiteral("a.mp4"), 5);
    model().loadCachedFiles();
    ASSERT_FALSE(row(QStringLiteral("a.mp4")).isInUse);
    mediaPaths = QStringList{file}; // a lecture took the file after the scan
    EXPECT_FALSE(model().removeFile(row(QStringLiteral("a.mp4")).id));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(row(QStringLiteral("a.mp4")).isInUse);
}

// After the scan, one file is swapped for a non-empty folder and another for a symbolic link to a
// file outside the downloads folder. Bulk removal deletes the plain file and keeps both changed
// rows in scan order (6 bytes before 5). It leaves the folder's contents and the link's target in
// place.
TEST_F(CacheSettingsModelTest, AFailedDeletionKeepsItsRowWithTheReasonAndNeverFollowsALink)
{
    addFile(QStringLiteral("becomes-folder.mp4"), 5);
    addFile(QStringLiteral("becomes-link.mp4"), 6);
    addFile(QStringLiteral("plain.mp4"), 7);
    model().loadCachedFiles();
    ASSERT_EQ(model().cachedFiles().size(), 3);

    QFile::remove(path(QStringLiteral("becomes-folder.mp4")));
    QDir(downloads.path()).mkpath(QStringLiteral("becomes-folder.mp4/inner"));
    const QString target = elsewhere.filePath(QStringLiteral("precious.mp4"));
    QFile(target).open(QIODevice::WriteOnly);
    QFile::remove(path(QStringLiteral("becomes-link.mp4")));
    QFile::link(target, path(QStringLiteral("becomes-link.mp4")));

    model().removeAllRemovable();
    EXPECT_EQ(listedNames(), (QStringList{QStringLiteral("becomes-link.mp4"), QStringLiteral("becomes-folder.mp4")}));
    EXPECT_FALSE(row(QStringLiteral("becomes-folder.mp4")).removalError.isEmpty());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("becomes-folder.mp4/inner"))).isDir());
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("plain.mp4"))));
}

// Display names drop a format code such as ".f137" or ".F251" (the letter f in either case, with
// or without digits), a ".part" ending and the media extension. ".fx" is not treated as a format
// code, ".txt" is kept, and a name without an extension is unchanged.
TEST(CacheSettingsTextTest, DisplayNamesDropMediaFormatAndPartialExtensions)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Lecture 3.f137.mp4.part", "Lecture 3"}, {"Intro.F251.WEBM", "Intro"}, {"notes.txt", "notes.txt"},
        {"My.talk.mp4", "My.talk"},               {"clip.f.mkv", "clip"},       {"clip.fx.mov", "clip.fx"},
        {"noextension", "noextension"},
    };
    for (const auto& [name, shown] : cases)
        EXPECT_EQ(CacheSettingsModel::displayName(QString::fromUtf8(name)), QString::fromUtf8(shown)) << name;
    // isIncomplete recognises the ".part" ending only in lower case: "Talk.PART" counts as
    // complete and "Talk.mp4.part" does not.
    CachedFile upper;
    upper.path = QStringLiteral("/d/Talk.PART");
    EXPECT_FALSE(upper.isIncomplete()) << "the incomplete test is case-sensitive";
    upper.path = QStringLiteral("/d/Talk.mp4.part");
    EXPECT_TRUE(upper.isIncomplete());
}

// Sizes use powers of 1000: 12000 is "12 KB", 1500000 is "1.5 MB" and 3200000000 is "3.2 GB". A
// count of 1 takes the singular "byte" and 0 takes the plural.
TEST(CacheSettingsTextTest, ByteCountsUseDecimalUnits)
{
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 bytes"}, {1, "1 byte"}, {22, "22 bytes"}, {12000, "12 KB"}, {1500000, "1.5 MB"}, {2000000, "2 MB"},
        {3200000000LL, "3.2 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(CacheSettingsModel::byteCountText(bytes), QString::fromUtf8(text)) << bytes;
}
