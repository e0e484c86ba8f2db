// Reconciliation of the library records with the export folders on disk:
// the decision table over an in-memory library, and the scan's root states.

#include "app/LibraryReconciler.h"
#include "app/LibraryReconciliation.h"
#include "export/ExportFolderRecord.h"
#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/NotificationCenter.h"
#include "library/ExportDirectoryWatcher.h"
#include "platform/settings/UserDefaults.h"
#include "library/SettingsAccessors.h"
#include "app/FolderRules.h"
#include "TaskRunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;
using Scan = ExportManager::ExportScan;
using RootState = ExportManager::ExportRootState;

namespace {

// Every test lecture is given this date added, so the reconciliation logs name a lecture titled
// "Optics" as '2024-03-05 Optics', and opticsDir is the export directory name that such a lecture
// is expected to match.
const QDateTime added(QDate(2024, 3, 5), QTime(10, 0));
const QString opticsDir = QStringLiteral("2024-03-05 Optics");

// Creates the whole directory path and an empty index.html inside it. A failed ASSERT_TRUE here
// returns only from this helper, not from the calling test.
void makeExport(const QString& folder)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile index(folder + QStringLiteral("/index.html"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
}

// Presents the given entries as the full listing of a single root reported as listed. The
// reconciliation may then treat a lecture without an entry as having no export, as the "complete
// without export" rows of the decision table expect.
Scan listedScan(const QList<ExportManager::DiskExportEntry>& entries)
{
    return Scan{entries, {{QStringLiteral("/exports"), RootState::listed}}, false};
}

// A library of folders in a temporary database, saved by nobody.
struct Library
{
    // Declared before store, so the store is destroyed first and the database closes before the
    // temporary directory and its file are removed.
    QTemporaryDir directory;
    std::unique_ptr<LibraryStore> store;
    // Ids the running callback passed by apply reports as running; a test inserts a lecture's id
    // to have the reconciliation leave that lecture alone.
    QSet<QUuid> running;

    Library()
    {
        QString error;
        // The database file lives in this instance's own temporary directory, so every Library
        // starts with no folders and no lectures. The error text is not examined.
        store = LibraryStore::open(directory.filePath(QStringLiteral("library.db")), &error, LibraryStore::Autosave::disabled);
    }

    LectureFolder* folder(const QString& name)
    {
        // The sort order is the number of folders already stored, so folders count 0, 1, 2… in
        // insertion order. With Physics at 0 and Chemistry at 1, a folder the reconciliation
        // creates is expected at 2.
        auto* made = new LectureFolder(name, static_cast<int>(store->folders().size()));
        store->insert(made);
        return made;
    }

    Lecture* lecture(const QString& title, const QString& status, LectureFolder* folder = nullptr,
                     const std::optional<QString>& media = std::nullopt)
    {
        // The media path may be nullopt; the third constructor argument is always nullopt here.
        auto* made = new Lecture(title, media, std::nullopt);
        made->setDateAdded(added);
        // The status is stored as raw text, so a table row can use text that is not a known
        // status, such as "Complete".
        made->setStatusRaw(status);
        if (folder)
            made->setFolderID(folder->id());
        store->insert(made);
        return made;
    }

    QStringList apply(const Scan& scan)
    {
        // Hands the current lectures and folders to the reconciliation, together with a callback
        // that stores any folder it creates and a predicate that reads running. The returned log
        // lines are what the tests compare.
        return LibraryReconciliation::applyExportFolderScan(
            scan, store->lectures(), store->folders(), [this](LectureFolder* made) { store->insert(made); },
            [this](const QUuid& id) { return running.contains(id); });
    }

    // A linear search over the stored folders. It gives nullopt both for an unfiled lecture and
    // for a folder id that names no stored folder.
    std::optional<QString> folderName(const Lecture* lecture) const
    {
        for (const LectureFolder* candidate : store->folders()) {
            if (lecture->folderID() == candidate->id())
                return candidate->name();
        }
        return std::nullopt;
    }
};

} // namespace

// Each row builds a fresh library holding the folders Physics and Chemistry and one lecture
// "Optics". It applies one listed scan, then checks the log lines, the resulting status, the
// resulting folder and how many folders exist.
TEST(LibraryReconciliationTest, DecisionTable)
{
    enum class Media { present, absent };
    enum class Run { idle, running };
    struct Case
    {
        const char* name;
        QString status;
        std::optional<QString> folder;
        std::optional<ExportManager::DiskExportEntry> entry;
        Media media;
        Run run;
        QString expectedStatus;
        std::optional<QString> expectedFolder;
        QStringList expectedLines;
    };
    // An entry with no folder lies directly under the export root; with a folder name, it lies in
    // that subdirectory.
    const auto atRoot = ExportManager::DiskExportEntry{opticsDir, std::nullopt};
    const auto inFolder = [](const QString& folder) { return ExportManager::DiskExportEntry{opticsDir, folder}; };
    const QString physics = QStringLiteral("Physics");
    const QString found = QStringLiteral("[Reconcile] Export found for '2024-03-05 Optics' — restoring .complete");
    const QString unfiled = QStringLiteral("[Reconcile] '2024-03-05 Optics' → unfiled");
    const QString toPhysics = QStringLiteral("[Reconcile] '2024-03-05 Optics' → folder 'Physics'");

    // Reading the rows: an export at the root moves the lecture out of its folder. A directory
    // whose name no folder has, even "physics" beside "Physics", creates a folder. Without an
    // export, a complete lecture whose media file exists turns missing, while one whose media is
    // absent stays complete and is reported as not yet synced. Unrecognised status text is kept
    // but the lecture is still moved. A running lecture is left untouched either way.
    const QList<Case> cases{
        {"missing found at the root leaves its folder", "missing", physics, atRoot, Media::present, Run::idle, "complete", std::nullopt,
         {found, unfiled}},
        {"pending found in a folder joins it", "pending", std::nullopt, inFolder(physics), Media::absent, Run::idle, "pending", physics,
         {toPhysics}},
        {"already in place", "failed", physics, inFolder(physics), Media::absent, Run::idle, "failed", physics, {}},
        {"unfiled at the root", "complete", std::nullopt, atRoot, Media::present, Run::idle, "complete", std::nullopt, {}},
        {"unknown folder directory is created", "complete", std::nullopt, inFolder("Biology"), Media::absent, Run::idle, "complete",
         QStringLiteral("Biology"),
         {"[Reconcile] Created folder 'Biology' from disk", "[Reconcile] '2024-03-05 Optics' → folder 'Biology'"}},
        {"case counts in folder names", "complete", physics, inFolder("physics"), Media::absent, Run::idle, "complete",
         QStringLiteral("physics"),
         {"[Reconcile] Created folder 'physics' from disk", "[Reconcile] '2024-03-05 Optics' → folder 'physics'"}},
        {"complete without export, media here", "complete", physics, std::nullopt, Media::present, Run::idle, "missing", physics,
         {"[Reconcile] Export missing for '2024-03-05 Optics' → missing"}},
        {"complete without export, media elsewhere", "complete", std::nullopt, std::nullopt, Media::absent, Run::idle, "complete",
         std::nullopt, {"[Reconcile] Export not yet synced for '2024-03-05 Optics' — keeping .complete"}},
        {"missing stays missing quietly", "missing", std::nullopt, std::nullopt, Media::present, Run::idle, "missing", std::nullopt, {}},
        {"other status without export", "transcribing", std::nullopt, std::nullopt, Media::present, Run::idle, "transcribing",
         std::nullopt, {}},
        {"unknown status text keeps it", "Complete", physics, atRoot, Media::present, Run::idle, "Complete", std::nullopt, {unfiled}},
        {"running lecture found elsewhere is left alone", "missing", physics, atRoot, Media::present, Run::running, "missing", physics,
         {}},
        {"running lecture without export is left alone", "complete", std::nullopt, std::nullopt, Media::present, Run::running,
         "complete", std::nullopt, {}},
    };

    // Only optics.mp4 is created. Rows with absent media point at gone.mp4 in the same directory,
    // which never exists.
    QTemporaryDir media;
    const QString mediaPath = media.filePath(QStringLiteral("optics.mp4"));
    QFile(mediaPath).open(QIODevice::WriteOnly);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Library library;
        LectureFolder* physicsFolder = library.folder(physics);
        library.folder(QStringLiteral("Chemistry"));
        // Only whether a row names a folder is used: any row with a folder starts the lecture in
        // Physics.
        Lecture* optics = library.lecture(QStringLiteral("Optics"), testCase.status, testCase.folder ? physicsFolder : nullptr,
                                          testCase.media == Media::present ? std::optional(mediaPath)
                                                                           : std::optional(media.filePath(QStringLiteral("gone.mp4"))));
        if (testCase.run == Run::running)
            library.running.insert(optics->id());

        // Every scan also lists an export that no lecture matches, inside "Elsewhere". The
        // folder-count check below shows it must create no folder; for example, a row with no
        // "Created folder" line still ends with exactly 2 folders.
        QList<ExportManager::DiskExportEntry> entries{{QStringLiteral("2024-03-05 Nobody's lecture"), QStringLiteral("Elsewhere")}};
        if (testCase.entry)
            entries.append(*testCase.entry);
        EXPECT_EQ(library.apply(listedScan(entries)), testCase.expectedLines);
        EXPECT_EQ(optics->statusRaw(), testCase.expectedStatus);
        EXPECT_EQ(library.folderName(optics), testCase.expectedFolder);
        // Only a directory holding a matched export makes a folder, after every existing one.
        const QList<LectureFolder*> folders = library.store->folders();
        // For example, the "unknown folder directory is created" row logs one "Created folder"
        // line, so 1 + 2 = 3 folders are expected. Every other row expects 2.
        EXPECT_EQ(folders.size(), testCase.expectedLines.filter("Created folder").size() + 2);
        if (folders.size() == 3) {
            // A created folder follows Physics (0) and Chemistry (1).
            EXPECT_EQ(folders.last()->sortOrder(), 2);
        }
    }
}

TEST(LibraryReconciliationTest, FolderDirectoriesMatchByTheirCleanedName)
{
    Library library;
    // The directory of "Physics: Part 1/2" is "Physics Part 12"; a second
    // folder of the same name never receives lectures.
    LectureFolder* parts = library.folder(QStringLiteral("Physics: Part 1/2"));
    // A second folder with the same name. The final count of 2 shows that the directory matched an
    // existing folder rather than creating one.
    library.folder(QStringLiteral("Physics: Part 1/2"));
    // A title typed with a combining accent and its directory listed precomposed.
    Lecture* decomposed = library.lecture(QStringLiteral("Cafe\u0301"), QStringLiteral("complete"));
    Lecture* optics = library.lecture(QStringLiteral("Optics"), QStringLiteral("complete"), parts);

    // Colon and slash are dropped from the folder name, so "Physics: Part 1/2" maps to "Physics
    // Part 12". Both entries lie in that directory.
    const QString partsDir = ExportManager::sanitizedDirectoryName(parts->name());
    ASSERT_EQ(partsDir, QStringLiteral("Physics Part 12"));
    const QStringList lines = library.apply(listedScan({{opticsDir, partsDir}, {QStringLiteral("2024-03-05 Caf\u00e9"), partsDir}}));

    // Only the Café lecture is logged, because Optics is already in parts. The log line names the
    // directory, not the folder's own name.
    EXPECT_EQ(lines, QStringList{QStringLiteral("[Reconcile] '2024-03-05 Caf\u00e9' → folder 'Physics Part 12'")});
    EXPECT_EQ(optics->folderID(), parts->id());
    // The decomposed lecture joins the first folder of that name, not its duplicate.
    EXPECT_EQ(decomposed->folderID(), parts->id());
    EXPECT_EQ(library.store->folders().size(), 2);
}

TEST(LibraryReconciliationTest, LaterLectureOfTheSameNameWinsTheMatch)
{
    Library library;
    Lecture* first = library.lecture(QStringLiteral("Optics"), QStringLiteral("missing"));
    Lecture* second = library.lecture(QStringLiteral("Optics"), QStringLiteral("missing"));
    // The order is taken from the store after both inserts. The expectations rely on that order,
    // not on which call came first.
    const QList<Lecture*> order = library.store->lectures();
    library.apply(listedScan({{opticsDir, std::nullopt}}));
    EXPECT_EQ(order.last()->statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(order.first()->statusRaw(), QStringLiteral("missing"));
    // Confirms that two separate records exist, so the match above picked one of them.
    EXPECT_NE(first, second);
}

// Two lectures of one date and title: each export folder goes to the lecture
// that holds its name, a stored name first, else an exported lecture; a
// lecture with a numbered folder is matched by it.
TEST(LibraryReconciliationTest, LecturesOfOneNameEachKeepTheFolderTheyHold)
{
    QTemporaryDir media;
    const QString mediaPath = media.filePath(QStringLiteral("optics.mp4"));
    ASSERT_TRUE(QFile(mediaPath).open(QIODevice::WriteOnly));
    // The directory name with a " (2)" suffix that a second lecture of the same date and title may
    // store.
    const QString numbered = opticsDir + QStringLiteral(" (2)");
    struct Side
    {
        QString status;
        std::optional<QString> storedName;
    };
    struct Case
    {
        const char* name;
        Side older;
        Side newer;
        QList<ExportManager::DiskExportEntry> entries;
        QString expectedOlder;
        QString expectedNewer;
    } cases[] = {
        {"a numbered folder beside the dated one", {"complete", std::nullopt}, {"complete", numbered},
         {{opticsDir, std::nullopt}, {numbered, std::nullopt}}, "complete", "complete"},
        {"the exported lecture over a later pending one", {"pending", std::nullopt}, {"complete", std::nullopt},
         {{opticsDir, std::nullopt}}, "pending", "complete"},
        {"a stored name over an exported lecture", {"missing", std::nullopt}, {"pending", opticsDir},
         {{opticsDir, std::nullopt}}, "missing", "pending"},
    };
    for (const Case& c : cases) {
        Library library;
        Lecture* older = library.lecture(QStringLiteral("Optics"), c.older.status, nullptr, mediaPath);
        older->setExportDirectoryName(c.older.storedName);
        Lecture* newer = library.lecture(QStringLiteral("Optics"), c.newer.status, nullptr, mediaPath);
        // Ten minutes later on the same day, so both lectures still map to the same dated name,
        // while the two lectures can now be told apart as older and newer.
        newer->setDateAdded(added.addSecs(600));
        newer->setExportDirectoryName(c.newer.storedName);
        library.apply(listedScan(c.entries));
        EXPECT_EQ(older->statusRaw(), c.expectedOlder) << c.name;
        EXPECT_EQ(newer->statusRaw(), c.expectedNewer) << c.name;
    }
}

// Lectures of one date and title in different library folders, as an
// earlier version left them: where they hold the name in several places,
// each place's folder goes to its own lecture only; a name that one place
// holds goes to its lecture in that place when its folder lies there, else
// the lecture follows the first folder found.
TEST(LibraryReconciliationTest, ANameHeldInSeveralPlacesIsMatchedByPlace)
{
    QTemporaryDir media;
    const QString mediaPath = media.filePath(QStringLiteral("optics.mp4"));
    ASSERT_TRUE(QFile(mediaPath).open(QIODevice::WriteOnly));
    // An empty folder name stands for a lecture that is in no folder.
    const std::optional<QString> top;
    const QString art = QStringLiteral("Art");
    const QString math = QStringLiteral("Math");
    const QString physics = QStringLiteral("Physics");
    struct Side
    {
        std::optional<QString> folder;
        QString status;
    };
    struct Case
    {
        const char* name;
        Side older;
        Side newer;
        QList<ExportManager::DiskExportEntry> entries;
        Side expectedOlder;
        Side expectedNewer;
    } cases[] = {
        {"each place's folder to its lecture", {art, "complete"}, {math, "missing"}, {{opticsDir, art}, {opticsDir, math}},
         {art, "complete"}, {math, "complete"}},
        {"one place's folder gone: its lecture is not given the other", {art, "complete"}, {math, "complete"},
         {{opticsDir, art}}, {art, "complete"}, {math, "missing"}},
        {"a folder in a place of neither", {art, "complete"}, {top, "complete"}, {{opticsDir, physics}}, {art, "missing"},
         {top, "missing"}},
        {"one holder: its own place's folder before the first one found", {art, "complete"}, {math, "pending"},
         {{opticsDir, math}, {opticsDir, art}}, {art, "complete"}, {math, "pending"}},
        {"one holder whose only folder lies elsewhere follows it", {art, "missing"}, {math, "pending"}, {{opticsDir, physics}},
         {physics, "complete"}, {math, "pending"}},
    };
    for (const Case& c : cases) {
        Library library;
        // Returns nullopt for no folder. Otherwise it reuses a stored folder of that name or
        // creates one, so a folder name is created only once per case.
        const auto folderNamed = [&](const std::optional<QString>& name) -> LectureFolder* {
            if (!name)
                return nullptr;
            for (LectureFolder* folder : library.store->folders()) {
                if (folder->name() == *name)
                    return folder;
            }
            return library.folder(*name);
        };
        Lecture* older = library.lecture(QStringLiteral("Optics"), c.older.status, folderNamed(c.older.folder), mediaPath);
        Lecture* newer = library.lecture(QStringLiteral("Optics"), c.newer.status, folderNamed(c.newer.folder), mediaPath);
        // Still on the same date, so both lectures share the dated name opticsDir.
        newer->setDateAdded(added.addSecs(600));
        library.apply(listedScan(c.entries));
        EXPECT_EQ(older->statusRaw(), c.expectedOlder.status) << c.name;
        EXPECT_EQ(library.folderName(older), c.expectedOlder.folder) << c.name;
        EXPECT_EQ(newer->statusRaw(), c.expectedNewer.status) << c.name;
        EXPECT_EQ(library.folderName(newer), c.expectedNewer.folder) << c.name;
    }
}

// Folders that say whose they are: one whose record names a lecture goes to
// that lecture (before the lecture that holds its name, and before a folder
// of its name without a record), and one whose record names a lecture of
// another library, or cannot be read, goes to none and makes no folder.
TEST(LibraryReconciliationTest, AFolderGoesByItsRecordBeforeItsName)
{
    using Reading = ExportFolderRecord::Reading;
    QTemporaryDir media;
    const QString mediaPath = media.filePath(QStringLiteral("optics.mp4"));
    ASSERT_TRUE(QFile(mediaPath).open(QIODevice::WriteOnly));
    const std::optional<QString> top;
    const QString physics = QStringLiteral("Physics");
    const QString biology = QStringLiteral("Biology");
    // Who each found folder's record names: one of the two lectures, a lecture id that exists in
    // no library here, an unreadable record, or no record at all.
    enum class Owner { older, newer, anotherLibrarys, unreadable, none };
    struct Found
    {
        std::optional<QString> place;
        Owner owner;
    };
    struct Side
    {
        std::optional<QString> folder;
        QString status;
        bool storesName = false;
    };
    struct Case
    {
        const char* name;
        Side older;
        Side newer;
        QList<Found> found;
        Side expectedOlder;
        Side expectedNewer;
        // No folder is created beforehand in this test, so this counts only the folders the
        // reconciliation made from disk.
        int expectedFolders;
    } cases[] = {
        {"another library's folder of their name", {top, "pending"}, {top, "missing"}, {{biology, Owner::anotherLibrarys}},
         {top, "pending"}, {top, "missing"}, 0},
        {"a record that cannot be read", {top, "complete"}, {top, "pending"}, {{biology, Owner::unreadable}}, {top, "missing"},
         {top, "pending"}, 0},
        {"the record's lecture, not the one holding the name", {top, "complete"}, {top, "missing", true}, {{physics, Owner::older}},
         {physics, "complete"}, {top, "missing"}, 1},
        {"its recorded folder, not one of its name without a record", {top, "missing"}, {top, "pending"},
         {{biology, Owner::none}, {physics, Owner::older}}, {physics, "complete"}, {top, "pending"}, 1},
        {"without records, by the names", {top, "pending"}, {top, "missing"}, {{physics, Owner::none}}, {top, "pending"},
         {physics, "complete"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        Lecture* older = library.lecture(QStringLiteral("Optics"), c.older.status, nullptr, mediaPath);
        Lecture* newer = library.lecture(QStringLiteral("Optics"), c.newer.status, nullptr, mediaPath);
        newer->setDateAdded(added.addSecs(600));
        if (c.newer.storesName)
            newer->setExportDirectoryName(opticsDir);
        QList<ExportManager::DiskExportEntry> entries;
        for (const Found& found : c.found) {
            // Left default-constructed for Owner::none, the entry has no record.
            Reading record;
            switch (found.owner) {
            case Owner::older: record = {Reading::State::lecture, older->id()}; break;
            case Owner::newer: record = {Reading::State::lecture, newer->id()}; break;
            // A fresh random id, which names no lecture in this library.
            case Owner::anotherLibrarys: record = {Reading::State::lecture, QUuid::createUuid()}; break;
            case Owner::unreadable: record = {Reading::State::unreadable, {}}; break;
            case Owner::none: break;
            }
            // Every found folder has the dated name and differs only in its place and its record.
            entries.append({opticsDir, found.place, record});
        }
        library.apply(listedScan(entries));
        EXPECT_EQ(older->statusRaw(), c.expectedOlder.status);
        EXPECT_EQ(library.folderName(older), c.expectedOlder.folder);
        EXPECT_EQ(newer->statusRaw(), c.expectedNewer.status);
        EXPECT_EQ(library.folderName(newer), c.expectedNewer.folder);
        EXPECT_EQ(library.store->folders().size(), c.expectedFolders);
    }
}

// An export root that cannot be listed, or a chosen root that is gone, says
// nothing about which exports exist: no lecture turns "missing".
TEST(LibraryReconciliationTest, UnreachableRootsMarkNothingMissing)
{
    QTemporaryDir media;
    const QString mediaPath = media.filePath(QStringLiteral("optics.mp4"));
    QFile(mediaPath).open(QIODevice::WriteOnly);
    // Real paths under the home directory: the default export root and a root chosen through the
    // exportRootBookmark setting, stored as the path's UTF-8 bytes.
    const QString defaultRoot = QDir::homePath() + QStringLiteral("/VellumarkLibrary");
    const QString chosenRoot = QDir::homePath() + QStringLiteral("/Chosen");
    const QByteArray chosenReference = chosenRoot.toUtf8();

    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        // Whether the scan is expected to report itself complete. Only a complete scan may turn
        // the lecture missing.
        bool complete;
    };
    const QList<Case> cases{
        {"default root absent", [] {}, false},
        {"default root is a file", [&] { QFile(defaultRoot).open(QIODevice::WriteOnly); }, false},
        {"chosen root replaced by a file",
         [&] {
             QDir().mkpath(chosenRoot);
             UserDefaults::standard()->setValue(QStringLiteral("exportRootBookmark"), chosenReference);
             QDir().rmdir(chosenRoot);
             QFile(chosenRoot).open(QIODevice::WriteOnly);
             QDir().mkpath(defaultRoot);
         },
         false},
        {"empty default root", [&] { QDir().mkpath(defaultRoot); }, true},
        {"empty chosen root",
         [&] {
             QDir().mkpath(chosenRoot);
             UserDefaults::standard()->setValue(QStringLiteral("exportRootBookmark"), chosenReference);
         },
         true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both the file form and the directory form of each root, and the setting, are removed, so
        // no case inherits the previous case's disk state.
        QFile::remove(defaultRoot);
        QDir(defaultRoot).removeRecursively();
        QFile::remove(chosenRoot);
        QDir(chosenRoot).removeRecursively();
        UserDefaults::standard()->remove(QStringLiteral("exportRootBookmark"));
        testCase.arrange();

        Library library;
        Lecture* optics = library.lecture(QStringLiteral("Optics"), QStringLiteral("complete"), nullptr, mediaPath);
        const Scan scan = ExportManager::scanExportRoots();
        EXPECT_EQ(scan.isComplete(), testCase.complete);
        library.apply(scan);
        // A complete scan of an empty root lists no export, so the complete lecture, whose media
        // file exists, turns missing. An incomplete scan leaves it complete.
        EXPECT_EQ(optics->statusRaw(), testCase.complete ? QStringLiteral("missing") : QStringLiteral("complete"));
        if (std::string(testCase.name) == "default root absent") {
            // Only the absent case checks that scanning did not create the default root.
            EXPECT_FALSE(QFileInfo::exists(defaultRoot)) << "the scan creates no root";
        }
    }
}

// The reconciler over the real scan: a run after a settled burst of
// export-folder changes, a removed export and its return.
TEST(LibraryReconciliationTest, ReconcilerFollowsTheDiskAfterABurst)
{
    QTemporaryDir media;
    const QString mediaPath = media.filePath(QStringLiteral("optics.mp4"));
    QFile(mediaPath).open(QIODevice::WriteOnly);
    const QString root = SettingsAccessors::exportRootURL();
    // An export for Optics in the Physics subdirectory of the configured export root.
    makeExport(root + QStringLiteral("/Physics/") + opticsDir);

    Library library;
    LectureFolder* physics = library.folder(QStringLiteral("Physics"));
    Lecture* optics = library.lecture(QStringLiteral("Optics"), QStringLiteral("complete"), physics, mediaPath);
    // The predicate reports no lecture as running.
    LibraryReconciler reconciler(library.store.get(), [](const QUuid&) { return false; });
    QSignalSpy runs(&reconciler, &LibraryReconciler::reconciled);

    // The export is removed before any run, so the first run must see it gone.
    ASSERT_TRUE(QDir(root + QStringLiteral("/Physics/") + opticsDir).removeRecursively());
    for (int change = 0; change < 3; ++change)
        NotificationCenter::shared().post(QString::fromLatin1(ExportDirectoryWatcher::directoryDidChangeNotification));
    // Three notifications posted back to back only start a wait; the count check at the end shows
    // they produce a single run.
    EXPECT_TRUE(reconciler.isDebouncing());
    // Waits up to thirty seconds for the debounced run to emit reconciled.
    ASSERT_TRUE(runs.wait(30000));
    EXPECT_EQ(optics->statusRaw(), QStringLiteral("missing"));

    makeExport(root + QStringLiteral("/Physics/") + opticsDir);
    // A direct request starts a run without any notification.
    reconciler.reconcileWithExportFolders();
    ASSERT_TRUE(runs.wait(30000));
    EXPECT_EQ(optics->statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(optics->folderID(), physics->id());
    // One run for the burst plus one for the direct request.
    EXPECT_EQ(runs.count(), 2);
}

namespace {

QString writeExport(const Lecture& lecture, const std::optional<QString>& folderName)
{
    // A single transcript segment with the text "Light bends."; the exporter needs segments to
    // write a page.
    const QList<TranscriptSegment> segments{{QUuid::createUuid(), QStringLiteral("Light bends."), 0.0, 1.5, {}}};
    // The returned path is a page inside the export folder; the caller takes its parent directory
    // as the folder to remove.
    return test::runOrThrow(ExportManager::exportLecture(lecture, segments, {}, QStringLiteral("Notes."), std::nullopt, folderName,
                                                         [](const QString&, double) {}));
}

} // namespace

// Exports written by the exporter, a renamed folder, an export removed and
// written again, and an export root that is gone.
TEST(LibraryReconciliationTest, EndToEndWithTheExporter)
{
    QTemporaryDir media;
    const QString mediaPath = media.filePath(QStringLiteral("lecture.mp4"));
    QFile(mediaPath).open(QIODevice::WriteOnly);
    Library library;
    LectureFolder* physics = library.folder(QStringLiteral("Physics"));
    // Optics is filed in Physics, so its export is written into that folder's directory; Waves is
    // exported at the root.
    Lecture* optics = library.lecture(QStringLiteral("Optics"), QStringLiteral("complete"), physics);
    Lecture* waves = library.lecture(QStringLiteral("Waves"), QStringLiteral("complete"));
    writeExport(*optics, physics->name());
    const QString wavesPage = writeExport(*waves, std::nullopt);
    // Media paths are set after exporting so both media files exist. A removed export then makes
    // its lecture missing, rather than being reported as not yet synced.
    optics->setLocalFilePath(mediaPath);
    waves->setLocalFilePath(mediaPath);

    LibraryReconciler reconciler(library.store.get(), [](const QUuid&) { return false; });
    QSignalSpy runs(&reconciler, &LibraryReconciler::reconciled);
    // Each run is started directly, then the test waits for reconciled and returns the first
    // argument of the last emission as the log lines. takeLast removes that emission, so the next
    // wait sees only the new run.
    const auto run = [&] {
        reconciler.reconcileWithExportFolders();
        EXPECT_TRUE(runs.wait(30000));
        return runs.takeLast().first().toStringList();
    };
    // Both exports are where their lectures expect them, so the first run logs nothing.
    EXPECT_EQ(run(), QStringList{});

    // Renames the folder and, through the exporter's mover, its export directory. The silent run
    // and single folder that follow show that the sanitized directory "Physics Part 12" matches
    // the renamed folder without creating another.
    ASSERT_TRUE(FolderRules::commitRename(*physics, QStringLiteral("Physics: Part 1/2"), {optics}, FolderRules::exportManagerMover()));
    EXPECT_EQ(run(), QStringList{});
    EXPECT_EQ(optics->folderID(), physics->id());
    EXPECT_EQ(library.store->folders().size(), 1);

    const QString wavesFolder = QFileInfo(wavesPage).absolutePath();
    ASSERT_TRUE(QDir(wavesFolder).removeRecursively());
    // Removing Waves' folder alone turns Waves missing; Optics is untouched.
    EXPECT_EQ(run(), QStringList{QStringLiteral("[Reconcile] Export missing for '2024-03-05 Waves' → missing")});
    EXPECT_EQ(waves->statusRaw(), QStringLiteral("missing"));
    writeExport(*waves, std::nullopt);
    EXPECT_EQ(run(), QStringList{QStringLiteral("[Reconcile] Export found for '2024-03-05 Waves' — restoring .complete")});
    EXPECT_EQ(waves->statusRaw(), QStringLiteral("complete"));

    const QString root = SettingsAccessors::exportRootURL();
    // With the root moved away, the scan is incomplete: nothing is logged and no status or folder
    // changes.
    ASSERT_TRUE(QDir().rename(root, root + QStringLiteral(" moved away")));
    EXPECT_EQ(run(), QStringList{});
    EXPECT_EQ(optics->statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(waves->statusRaw(), QStringLiteral("complete"));
    EXPECT_EQ(optics->folderID(), physics->id());
}
