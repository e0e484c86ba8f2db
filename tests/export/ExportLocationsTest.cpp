// Export folder names, the two built-in roots, moves, deletion and the scan,
// on the private home of the test process.

#include "export/AbbreviatedPath.h"
#include "export/ExportManager.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vellumark;
using Location = ExportManager::ExportStorageLocation;

namespace {

QString home()
{
    // The overrides that make the home private to the test process are applied outside these
    // tests. Every path built here derives from it.
    return QDir::homePath();
}

QString localRoot()
{
    // This is the local root, "VellumarkLibrary" in the home folder. Tests compare exportRoot and
    // moved copies against it.
    return home() + QStringLiteral("/VellumarkLibrary");
}

void makeExport(const QString& folder)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile index(folder + QStringLiteral("/index.html"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // An index.html in a folder is what these tests treat as a written export.
    index.write("<html></html>");
}

std::unique_ptr<Lecture> lecture(const QString& title)
{
    auto made = std::make_unique<Lecture>(title, std::nullopt, std::nullopt);
    // This fixed moment gives every name built from it the prefix "2024-03-05 ".
    made->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    return made;
}

// Resolves a synced container in the private home and returns its "exports".
QString useSyncedFolder()
{
    const QString container = home() + QStringLiteral("/Cloud");
    QDir().mkpath(container);
    // The environment variable points AppPaths at the Cloud folder in the home. The synced root
    // then lives under its documents folder.
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    AppPaths::resolveCloudContainer(1);
    // The dereference relies on resolveCloudContainer having produced a documents location.
    return *AppPaths::cloudDocumentsURL() + QStringLiteral("/exports");
}

} // namespace

TEST(ExportNameTest, DirectoryNameRule)
{
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    // The cases below cover separators and reserved characters, names that reduce to nothing or to
    // dots only, collapsed spaces, invisible characters, and the cut at 60 characters.
    struct Case
    {
        QString title;
        QString expected;
    } cases[] = {
        {QStringLiteral("Intro / Part 2?"), QStringLiteral("Intro Part 2")},
        {QStringLiteral(""), QStringLiteral("Untitled")},
        {QStringLiteral(" /:*?\"<>| "), QStringLiteral("Untitled")},
        {QStringLiteral(".."), QStringLiteral("Untitled")},
        {QStringLiteral("."), QStringLiteral("Untitled")},
        {QStringLiteral("./.."), QStringLiteral("Untitled")},
        {QStringLiteral("..hidden"), QStringLiteral("..hidden")},
        {QStringLiteral("a    b"), QStringLiteral("a b")},
        {QStringLiteral("\u00A0\u00A0Title\u00A0"), QStringLiteral("Title")},
        {QStringLiteral("Tab\tjoined"), QStringLiteral("Tabjoined")},
        {QStringLiteral("Line\nbreak"), QStringLiteral("Linebreak")},
        {QStringLiteral("zero\u200Bwidth"), QStringLiteral("zerowidth")},
        // 59 letters, a space, then more: the cut leaves a trailing space that is trimmed.
        {QString(59, u'x') + QStringLiteral(" yyyy"), QString(59, u'x')},
        {QString(70, u'x'), QString(60, u'x')},
        // A flag is one character; the joiner of a joined emoji is removed.
        {QString(59, u'x') + flag + QStringLiteral("zz"), QString(59, u'x') + flag},
        {QStringLiteral("\U0001F468\u200D\U0001F469"), QStringLiteral("\U0001F468\U0001F469")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportManager::sanitizedDirectoryName(c.title), c.expected) << c.title.toStdString();
}

TEST(ExportNameTest, LectureDirectoryNameUsesLocalDateAndStaysWithinTheNameLimit)
{
    // The lecture was added at 10:00 local time on 5 March, so the name starts with that local
    // date.
    EXPECT_EQ(ExportManager::exportDirectoryName(*lecture(QStringLiteral("Intro / Part 2?"))), QStringLiteral("2024-03-05 Intro Part 2"));

    // 60 characters of four bytes each would be 251 bytes of title: the
    // whole name must still fit in 255 bytes, cut between characters.
    QString wide;
    for (int count = 0; count < 60; ++count)
        wide += QStringLiteral("\U00020000");
    const QString name = ExportManager::exportDirectoryName(*lecture(wide));
    EXPECT_LE(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.startsWith(QStringLiteral("2024-03-05 \U00020000")));
    // A name ending in a high surrogate would have been cut in the middle of a pair.
    EXPECT_FALSE(name.back().isHighSurrogate());
}

TEST(AbbreviatedPathTest, ReplacesTheHomeFolderByWholeComponents)
{
    const QString homePath = home();
    EXPECT_EQ(abbreviatedPath(homePath + QStringLiteral("/Documents/a")), QStringLiteral("~/Documents/a"));
    EXPECT_EQ(abbreviatedPath(homePath), QStringLiteral("~"));
    // Home followed by "2" is a sibling folder and not inside home, so it is left as it is.
    EXPECT_EQ(abbreviatedPath(homePath + QStringLiteral("2/a")), homePath + QStringLiteral("2/a"));
    EXPECT_EQ(abbreviatedPath(QStringLiteral("/usr/share")), QStringLiteral("/usr/share"));
}

TEST(ExportLocationsTest, WithoutSyncedFolderEverythingLivesInTheLocalRoot)
{
    const auto math = lecture(QStringLiteral("Math"));
    // Asking for the export root also creates the local root, which the next check relies on.
    EXPECT_EQ(ExportManager::exportRoot(), localRoot());
    EXPECT_TRUE(QDir(localRoot()).exists());
    // The library folder name is sanitized as well: "Term: 1" becomes "Term 1".
    EXPECT_EQ(ExportManager::exportDirectory(*math, QStringLiteral("Term: 1")), localRoot() + QStringLiteral("/Term 1/2024-03-05 Math"));
    EXPECT_EQ(ExportManager::exportRoot(Location::icloud), std::nullopt);
    EXPECT_EQ(ExportManager::alternateExportRoot(), std::nullopt);
    // storageLocation reports none until a folder of that name exists in a root.
    EXPECT_EQ(ExportManager::storageLocation(QStringLiteral("2024-03-05 Math")), Location::none);

    makeExport(localRoot() + QStringLiteral("/Term 1/2024-03-05 Math"));
    EXPECT_EQ(ExportManager::storageLocation(QStringLiteral("2024-03-05 Math")), Location::local);
    EXPECT_EQ(ExportManager::locateExport(*math), localRoot() + QStringLiteral("/Term 1/2024-03-05 Math"));

    // Two levels down is never searched.
    makeExport(localRoot() + QStringLiteral("/a/b/2024-03-05 Deep"));
    // findExport looks at the root and one folder below it. "a/b" is two levels down.
    EXPECT_EQ(ExportManager::findExport(QStringLiteral("2024-03-05 Deep"), localRoot()), std::nullopt);

    // No move to an unavailable synced folder.
    QSignalSpy moved(&NotificationCenter::shared(), &NotificationCenter::posted);
    // With no synced root, the move posts nothing and leaves the local copy in place.
    ExportManager::moveExport(*math, Location::icloud);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_TRUE(QDir(localRoot() + QStringLiteral("/Term 1/2024-03-05 Math")).exists());
}

TEST(ExportLocationsTest, StorageMovesBetweenTheRootsKeepTheLibraryFolder)
{
    const QString cloudRoot = useSyncedFolder();
    const auto math = lecture(QStringLiteral("Math"));
    const auto art = lecture(QStringLiteral("Art"));
    makeExport(cloudRoot + QStringLiteral("/Term/2024-03-05 Math"));
    makeExport(cloudRoot + QStringLiteral("/Term/2024-03-05 Art"));
    // The export made in the synced root is reported as stored there.
    EXPECT_EQ(ExportManager::storageLocation(QStringLiteral("2024-03-05 Math")), Location::icloud);

    QSignalSpy posted(&NotificationCenter::shared(), &NotificationCenter::posted);
    ExportManager::moveExport(*math, Location::local);
    // The move keeps the library folder, so the export arrives in "Term" in the local root.
    EXPECT_TRUE(QFile::exists(localRoot() + QStringLiteral("/Term/2024-03-05 Math/index.html")));
    // Art still lives in the folder, so the folder stays.
    EXPECT_TRUE(QDir(cloudRoot + QStringLiteral("/Term")).exists());
    ASSERT_EQ(posted.count(), 1);
    // One successful move posts exactly one notification, with this name as its first argument.
    EXPECT_EQ(posted.at(0).at(0).toString(), QStringLiteral("io.tessolin.Vellumark.exportStorageMoved"));

    ExportManager::moveExport(*art, Location::local);
    // Once its last export has left, the emptied "Term" folder is removed from the synced root.
    EXPECT_FALSE(QDir(cloudRoot + QStringLiteral("/Term")).exists());

    // Same location, target none: nothing happens, nothing is posted.
    ExportManager::moveExport(*art, Location::local);
    ExportManager::moveExport(*art, Location::none);
    EXPECT_EQ(posted.count(), 2);

    // A copy in both roots reports the synced one; moving it onto the local
    // copy fails and leaves both as they were.
    makeExport(cloudRoot + QStringLiteral("/Term/2024-03-05 Math"));
    EXPECT_EQ(ExportManager::storageLocation(QStringLiteral("2024-03-05 Math")), Location::icloud);
    EXPECT_EQ(ExportManager::locateExport(*math), cloudRoot + QStringLiteral("/Term/2024-03-05 Math"));
    // Because the local copy already exists, the move throws ExportError and posts nothing.
    EXPECT_THROW(ExportManager::moveExport(*math, Location::local), ExportError);
    EXPECT_TRUE(QFile::exists(cloudRoot + QStringLiteral("/Term/2024-03-05 Math/index.html")));
    EXPECT_TRUE(QFile::exists(localRoot() + QStringLiteral("/Term/2024-03-05 Math/index.html")));
    EXPECT_EQ(posted.count(), 2);
}

TEST(ExportLocationsTest, FolderMovesDeletionAndScanAgree)
{
    const QString cloudRoot = useSyncedFolder();
    const auto math = lecture(QStringLiteral("Math"));
    const QString root = ExportManager::exportRoot();
    // With a synced folder resolved, the export root is the synced "exports" folder and no longer
    // the local root.
    EXPECT_EQ(root, cloudRoot);

    makeExport(root + QStringLiteral("/2024-03-05 Math"));
    // From the top (nullopt) into library folder "A", within the same root.
    ExportManager::moveExport(*math, std::nullopt, QStringLiteral("A"));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/A/2024-03-05 Math/index.html")));
    makeExport(localRoot() + QStringLiteral("/2024-03-05 Math"));
    makeExport(localRoot() + QStringLiteral("/B/2024-03-05 Other"));
    QDir().mkpath(root + QStringLiteral("/Empty folder"));
    QDir().mkpath(root + QStringLiteral("/.hidden/2024-03-05 Hidden"));
    // The empty folder and the dot-prefixed folder, despite its index.html, are both left out of
    // the expected scan.
    QFile(root + QStringLiteral("/.hidden/2024-03-05 Hidden/index.html")).open(QIODevice::WriteOnly);

    // A name is reported once for each place, from the first root it lies
    // in: the local copy at the top is another place than the synced one in A.
    const QList<ExportManager::DiskExportEntry> expected{
        {QStringLiteral("2024-03-05 Math"), QStringLiteral("A")},
        {QStringLiteral("2024-03-05 Math"), std::nullopt},
        {QStringLiteral("2024-03-05 Other"), QStringLiteral("B")},
    };
    // The entries follow the order shown: the synced root's "A" first, then the local root's top
    // level and "B".
    EXPECT_EQ(ExportManager::scanExportRoot(), expected);
    makeExport(localRoot() + QStringLiteral("/A/2024-03-05 Math"));
    EXPECT_EQ(ExportManager::scanExportRoot(), expected) << "the same place in the other root";
    QDir(localRoot() + QStringLiteral("/A")).removeRecursively();

    // Moving from "A" back to the top removes the emptied "A" folder, as checked next.
    ExportManager::moveExport(*math, QStringLiteral("A"), std::nullopt);
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/2024-03-05 Math/index.html")));
    EXPECT_FALSE(QDir(root + QStringLiteral("/A")).exists());
    // After the move, the scan lists the top-level copy of the name first.
    EXPECT_EQ(ExportManager::scanExportRoot().first(), (ExportManager::DiskExportEntry{QStringLiteral("2024-03-05 Math"), std::nullopt}));

    // Deleting with a folder name also removes a copy at the root level.
    makeExport(root + QStringLiteral("/C/2024-03-05 Math"));
    ExportManager::deleteExport(*math, QStringLiteral("C"));
    EXPECT_FALSE(QDir(root + QStringLiteral("/C/2024-03-05 Math")).exists());
    EXPECT_FALSE(QDir(root + QStringLiteral("/2024-03-05 Math")).exists());
    // Unlike a move that empties a folder, deletion leaves the emptied "C" folder in place.
    EXPECT_TRUE(QDir(root + QStringLiteral("/C")).exists());
    // The local root's copy is not the export root's business.
    EXPECT_TRUE(QDir(localRoot() + QStringLiteral("/2024-03-05 Math")).exists());

    // Deleting in one place only leaves the copy at the root level.
    makeExport(root + QStringLiteral("/C/2024-03-05 Math"));
    makeExport(root + QStringLiteral("/2024-03-05 Math"));
    // deleteExportFolder removes only the copy in "C". deleteExport, above, also removed the
    // top-level copy.
    ExportManager::deleteExportFolder(*math, QStringLiteral("C"));
    EXPECT_FALSE(QDir(root + QStringLiteral("/C/2024-03-05 Math")).exists());
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/2024-03-05 Math/index.html")));
}

TEST(ExportLocationsTest, FolderNamesNeverLeaveTheRoot)
{
    const auto math = lecture(QStringLiteral("Math"));
    const QString root = ExportManager::exportRoot();
    makeExport(root + QStringLiteral("/2024-03-05 Math"));
    // These are folder names that, taken as paths, would climb out of the root or replace it.
    for (const QString& hostile : {QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("/")}) {
        const auto folder = ExportManager::exportDirectory(*math, hostile);
        ASSERT_TRUE(folder);
        EXPECT_TRUE(ExportManager::liesInside(*folder, root)) << folder->toStdString();
    }
    ExportManager::moveExport(*math, std::nullopt, QStringLiteral(".."));
    // ".." sanitizes to "Untitled", so the move lands in a folder of that name inside the root.
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/Untitled/2024-03-05 Math/index.html")));
    // Nothing was written to the home folder, which is above the root.
    EXPECT_FALSE(QDir(home() + QStringLiteral("/2024-03-05 Math")).exists());
}
