// The sidebar's folder rules and menus: folder order by drag, drop payloads,
// renames and moves that carry the export folders along, and the menus read
// as data.

#include "app/ExportLocationLookup.h"
#include "app/FolderOrdering.h"
#include "app/FolderRules.h"
#include "app/LibraryReconciliation.h"
#include "app/SidebarMenu.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/SettingsAccessors.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;
using Location = ExportManager::ExportStorageLocation;

namespace {

// Owns LectureFolders outside any store; list keeps their creation order, which moveFolder
// reorders through sortOrder.
struct Folders
{
    std::vector<std::unique_ptr<LectureFolder>> owned;
    QList<LectureFolder*> list;

    explicit Folders(const QStringList& names)
    {
        for (const QString& name : names) {
            // The sort order is the folder's position taken before it is appended, so A, B, C, D
            // get 0 to 3.
            owned.push_back(std::make_unique<LectureFolder>(name, static_cast<int>(list.size())));
            list.append(owned.back().get());
        }
    }

    // The names by sortOrder.
    QString order() const
    {
        // Sorts a copy so that list keeps creation order; stable_sort keeps list order among equal
        // sort orders.
        QList<LectureFolder*> sorted = list;
        std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->sortOrder() < b->sortOrder(); });
        QString names;
        for (const LectureFolder* folder : sorted)
            names += folder->name();
        return names;
    }
};

// An export is a directory with an empty index.html; a failed ASSERT returns from this helper
// only.
void makeExport(const QString& folder)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile index(folder + QStringLiteral("/index.html"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
}

} // namespace

// A drop point below 18 is the upper half and targets the row's own index; 18 and below that
// targets the next index. The target is an insertion slot in the order before the move: A dropped
// at row 2, y 25 gives target 3, so B, C, A, D.
TEST(FolderRulesTest, MoveFolderByDropOnARowHalf)
{
    struct Case
    {
        const char* name;
        QString dragged;
        int rowIndex;
        double pointY;
        QString expectedOrder;
    };
    const QList<Case> cases{
        {"upper half of a later row lands before it", "A", 2, 5, "BACD"},
        {"lower half of a later row lands after it", "A", 2, 25, "BCAD"},
        {"upper half of an earlier row", "D", 0, 0, "DABC"},
        {"lower half of an earlier row", "D", 0, 17.9, "DABC"},
        {"the 18-point line belongs to the lower half", "D", 0, 18, "ADBC"},
        {"own row, upper half", "B", 1, 2, "ABCD"},
        {"own row, lower half", "B", 1, 30, "ABCD"},
        {"next row, upper half", "B", 2, 2, "ABCD"},
        {"next row, lower half swaps", "B", 2, 30, "ACBD"},
        {"after the last row", "C", 3, 30, "ABDC"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Folders folders({"A", "B", "C", "D"});
        int writes = 0;
        for (LectureFolder* folder : folders.list)
            QObject::connect(folder, &LectureFolder::changed, [&writes] { ++writes; });
        const auto dragged = std::find_if(folders.list.begin(), folders.list.end(),
                                          [&](auto* folder) { return folder->name() == testCase.dragged; });
        // D at row 0, y 18 gives target 1, so D goes after A: ADBC. B at row 2, y 2 gives target
        // 2, the slot B already fills, so nothing changes.
        const int target = FolderRules::folderDropTargetIndex(testCase.rowIndex, testCase.pointY);
        const bool wrote = FolderRules::moveFolder(folders.list, (*dragged)->id(), target);
        EXPECT_EQ(folders.order(), testCase.expectedOrder);
        // moveFolder reports a write exactly when the order changed.
        EXPECT_EQ(wrote, testCase.expectedOrder != QLatin1String("ABCD"));
        // A write renumbers all four folders, each emitting changed once; a no-op emits nothing.
        EXPECT_EQ(writes, wrote ? 4 : 0) << "every folder renumbered, or none written";
    }
    Folders folders({"A", "B"});
    // An ID that no folder has moves nothing and returns false.
    EXPECT_FALSE(FolderRules::moveFolder(folders.list, QUuid::createUuid(), 0));
}

TEST(FolderRulesTest, DropClassification)
{
    const QUuid folder = QUuid::createUuid();
    const QString lecture = FolderRules::lectureDragPayload(QUuid::createUuid());
    using Action = FolderRules::FolderDropAction;
    struct Case
    {
        const char* name;
        QStringList texts;
        Action action;
        QList<QUuid> folderIDs;
        QStringList lectureIdentifiers;
    };
    // A folder payload anywhere makes the drop a folder move. Lecture texts are passed on
    // unchecked, and a drop with neither kind is refused.
    const QList<Case> cases{
        {"folder payloads win over lectures", {lecture, FolderRules::folderDragPayload(folder)}, Action::moveFolders, {folder}, {lecture}},
        {"a folder payload that does not parse is still a folder drop", {"folder:not-a-uuid"}, Action::moveFolders, {}, {}},
        {"lecture texts are kept for the move, bad ones too", {lecture, "garbage"}, Action::moveLectures, {}, {lecture, "garbage"}},
        {"the prefix is case-sensitive", {"FOLDER:" + folder.toString()}, Action::moveLectures, {}, {"FOLDER:" + folder.toString()}},
        {"nothing left", {}, Action::refuse, {}, {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const FolderRules::FolderDrop drop = FolderRules::classifyFolderDrop(testCase.texts);
        EXPECT_EQ(drop.action, testCase.action);
        EXPECT_EQ(drop.folderIDs, testCase.folderIDs);
        EXPECT_EQ(drop.lectureIdentifiers, testCase.lectureIdentifiers);
    }
    const QString payload = FolderRules::folderDragPayload(folder);
    // The payload is "folder:" followed by the upper-case ID without braces: 7 plus 36 characters.
    EXPECT_EQ(payload, "folder:" + folder.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(payload.size(), 7 + 36);
}

TEST(FolderRulesTest, NamesAreTrimmedOfSpacesNotLineBreaks)
{
    // Tabs and Unicode spaces such as the no-break, em and ideographic spaces are trimmed, but
    // line breaks are kept, and inner runs of spaces stay.
    const QList<std::pair<QString, QString>> cases{
        {"  Physics\t", "Physics"},
        {"\u00a0\u2003Two  words\u3000", "Two  words"},
        {" \nLine\n ", "\nLine\n"},
        {" \t ", ""},
    };
    for (const auto& [draft, expected] : cases)
        EXPECT_EQ(FolderOrdering::trimmedFolderName(draft), expected) << draft.toStdString();

    Folders folders({"Old"});
    const FolderRules::ExportMover none = [](const Lecture&, const auto&, const auto&) {};
    // A blank name is refused before the mover runs, so the folder keeps "Old".
    EXPECT_FALSE(FolderRules::commitRename(*folders.list.first(), "   ", {}, none));
    EXPECT_EQ(folders.list.first()->name(), "Old");
    EXPECT_TRUE(FolderRules::commitRename(*folders.list.first(), "  New\t", {}, none));
    EXPECT_EQ(folders.list.first()->name(), "New");
}

// A folder renamed to a name with characters a directory cannot hold keeps
// its lecture across the next reconciliation, and moves between folders carry
// the export folder along.
TEST(FolderRulesTest, RenameAndMovesCarryExportsAlong)
{
    // The export root is a shared path, not a temporary directory; an export sits under a folder's
    // directory as "date title".
    const QString root = SettingsAccessors::exportRootURL();
    Folders folders({"Physics", "Chemistry"});
    Lecture optics(QStringLiteral("Optics"), std::nullopt, std::nullopt);
    optics.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    optics.setStatusRaw(QStringLiteral("complete"));
    optics.setFolderID(folders.list.first()->id());
    makeExport(root + QStringLiteral("/Physics/2024-03-05 Optics"));
    const QList<Lecture*> lectures{&optics};
    const auto mover = FolderRules::exportManagerMover();

    // The ':' and '/' are dropped from the directory name, giving "Physics Part 12", while the
    // folder keeps the full name.
    ASSERT_TRUE(FolderRules::commitRename(*folders.list.first(), QStringLiteral("Physics: Part 1/2"), lectures, mover));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/Physics Part 12/2024-03-05 Optics/index.html")));
    EXPECT_FALSE(QDir(root + QStringLiteral("/Physics")).exists());

    // Reconciliation must match the scanned "Physics Part 12" directory to the renamed folder; the
    // callback fails the test if it would make a new folder instead.
    const QStringList lines = LibraryReconciliation::applyExportFolderScan(
        ExportManager::scanExportRoots(), lectures, folders.list, [](LectureFolder*) { ADD_FAILURE() << "no folder is created"; },
        {});
    EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
    EXPECT_EQ(optics.folderID(), folders.list.first()->id());

    const QString id = FolderRules::lectureDragPayload(optics.id());
    // Only the last text is this lecture's payload; the folder payload, the junk and the unknown
    // ID change nothing.
    FolderRules::moveLectures({"folder:x", "nonsense", QUuid::createUuid().toString(), id}, folders.list.last()->id(), lectures,
                              folders.list, mover);
    EXPECT_EQ(optics.folderID(), folders.list.last()->id());
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/Chemistry/2024-03-05 Optics/index.html")));

    // Unfiling moves the export to the root and removes the emptied Chemistry directory.
    FolderRules::unfileLectures(*folders.list.last(), lectures, mover);
    EXPECT_EQ(optics.folderID(), std::nullopt);
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/2024-03-05 Optics/index.html")));
    EXPECT_FALSE(QDir(root + QStringLiteral("/Chemistry")).exists());
}

// An older library holds one lecture name in two places (both names stored,
// as the first reconciliation stores them). A lecture whose folder cannot
// follow it under its name, because another lecture's folder of that name
// lies in the new place or another lecture there stores the name, takes the
// first free numbered name and keeps it: its page goes with it, the other
// page stays as it was, and the two lectures come to two folders. So for
// Move to folder, a folder's rename and deleting a folder that keeps its
// lectures.
TEST(FolderRulesTest, AMoveOntoAnotherLecturesFolderNameTakesAFreeName)
{
    enum class Caller { moveToFolder, renameFolder, deleteFolderKeepingLectures };
    struct Case
    {
        const char* name;
        Caller caller;
        bool otherPageOnDisk;
        // Most cases have the moved lecture's page on disk.
        bool movedPageOnDisk = true;
    };
    const Case cases[] = {
        {"move to folder", Caller::moveToFolder, true},
        {"move to folder, the other's page not written", Caller::moveToFolder, false},
        {"move to folder, the moved lecture's page gone", Caller::moveToFolder, true, false},
        {"rename to the other folder's directory", Caller::renameFolder, true},
        {"delete the folder, keeping its lectures", Caller::deleteFolderKeepingLectures, true},
    };
    const QString name = QStringLiteral("2024-03-05 Optics");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = SettingsAccessors::exportRootURL();
        // The root is shared across cases and runs, so it is cleared before each case and again at
        // its end.
        QDir(root).removeRecursively();
        QTemporaryDir directory;
        QString error;
        std::unique_ptr<LibraryStore> store =
            LibraryStore::open(directory.filePath(QStringLiteral("library.db")), &error, LibraryStore::Autosave::disabled);
        ASSERT_TRUE(store) << error.toStdString();
        auto* art = new LectureFolder(QStringLiteral("Art"), 0);
        auto* math = new LectureFolder(QStringLiteral("Math"), 1);
        store->insert(art);
        store->insert(math);
        auto lecture = [&](LectureFolder* folder) {
            auto* made = new Lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
            made->setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
            made->setStatusRaw(QStringLiteral("complete"));
            // Both lectures store the same export directory name; that clash is what forces the
            // free name.
            made->setExportDirectoryName(name);
            if (folder)
                made->setFolderID(folder->id());
            store->insert(made);
            return made;
        };
        Lecture* moved = lecture(art);
        // The lecture already in the place the moved one goes to.
        Lecture* other = lecture(c.caller == Caller::deleteFolderKeepingLectures ? nullptr : math);
        const QString otherPlace = c.caller == Caller::deleteFolderKeepingLectures ? root : root + QStringLiteral("/Math");
        auto writePage = [](const QString& folder, const QByteArray& page) {
            ASSERT_TRUE(QDir().mkpath(folder));
            QFile index(folder + QStringLiteral("/index.html"));
            ASSERT_TRUE(index.open(QIODevice::WriteOnly));
            index.write(page);
        };
        if (c.movedPageOnDisk)
            ASSERT_NO_FATAL_FAILURE(writePage(root + QStringLiteral("/Art/") + name, "the moved lecture's page"));
        else
            ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Art")));
        if (c.otherPageOnDisk)
            ASSERT_NO_FATAL_FAILURE(writePage(otherPlace + u'/' + name, "the other lecture's page"));
        else
            ASSERT_TRUE(QDir().mkpath(otherPlace));

        const auto mover = FolderRules::exportManagerMover();
        switch (c.caller) {
        case Caller::moveToFolder:
            FolderRules::moveLectures({FolderRules::lectureDragPayload(moved->id())}, math->id(), store->lectures(),
                                      store->folders(), mover);
            break;
        case Caller::renameFolder:
            // "Math?" has Math's directory.
            ASSERT_TRUE(FolderRules::commitRename(*art, QStringLiteral("Math?"), {moved}, mover));
            break;
        case Caller::deleteFolderKeepingLectures:
            FolderRules::unfileLectures(*art, {moved}, mover);
            break;
        }

        // The first free numbered name is the stored name plus " (2)".
        const QString freeName = name + QStringLiteral(" (2)");
        EXPECT_EQ(moved->exportDirectoryName(), std::optional(freeName));
        // The other lecture keeps its name and its page stays where it was.
        EXPECT_EQ(other->exportDirectoryName(), std::optional(name));
        auto page = [](const QString& folder) {
            QFile index(folder + QStringLiteral("/index.html"));
            return index.open(QIODevice::ReadOnly) ? index.readAll() : QByteArray("(none)");
        };
        const std::optional<QString> movedFolder = ExportManager::locateExport(*moved);
        const std::optional<QString> otherFolder = ExportManager::locateExport(*other);
        if (c.movedPageOnDisk) {
            ASSERT_TRUE(movedFolder);
            EXPECT_EQ(*movedFolder, otherPlace + u'/' + freeName);
            EXPECT_EQ(page(*movedFolder), "the moved lecture's page");
        } else {
            // Without a page on disk, the moved lecture has no export to locate, even though its
            // stored name changed.
            EXPECT_EQ(movedFolder, std::nullopt);
        }
        if (c.otherPageOnDisk) {
            ASSERT_TRUE(otherFolder);
            EXPECT_EQ(*otherFolder, otherPlace + u'/' + name);
            EXPECT_EQ(page(*otherFolder), "the other lecture's page");
        } else {
            EXPECT_EQ(otherFolder, std::nullopt);
        }
        if (c.movedPageOnDisk) {
            // Only checked when a page moved out of Art; otherwise Art stays as the test made it.
            EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/Art"))) << "the emptied directory goes";
        }
        QDir(root).removeRecursively();
    }
}

namespace {

// One line per item: "-" for a divider, "key symbol", "!" when disabled,
// "~" when destructive, children in brackets.
QString render(const QList<SidebarMenu::Item>& items)
{
    QStringList parts;
    for (const SidebarMenu::Item& item : items) {
        if (item.kind == SidebarMenu::ItemKind::divider) {
            parts.append(QStringLiteral("-"));
            continue;
        }
        QString part = item.text + u' ' + item.symbol;
        if (!item.enabled)
            part += u'!';
        if (item.destructive)
            part += u'~';
        if (!item.children.isEmpty())
            part += u'[' + render(item.children) + u']';
        parts.append(part);
    }
    return parts.join(QStringLiteral(" | "));
}

} // namespace

TEST(SidebarMenuTest, LectureMenuTable)
{
    struct Case
    {
        const char* name;
        bool withFolders;
        bool filed;
        bool cloudResolved;
        std::optional<Location> location;
        QString expected;
    };
    // The lead of the move submenu when the lecture is filed: the remove item and a divider.
    const QString remove = QStringLiteral("sidebar.lecture.remove.from.folder folder.badge.minus | - | ");
    const QString deleteItem = QStringLiteral("sidebar.lecture.delete trash~");
    // The storage item shows only when the cloud container is resolved and the export's location
    // is known to be local or cloud. Filing adds the remove lead, and the lecture's own folder is
    // disabled.
    const QList<Case> cases{
        {"no folders, no cloud", false, false, false, Location::local, deleteItem},
        {"unfiled with folders", true, false, false, std::nullopt,
         "sidebar.lecture.move.to.folder folder[A folder | B folder] | - | " + deleteItem},
        {"filed: remove first, own folder disabled", true, true, false, std::nullopt,
         "sidebar.lecture.move.to.folder folder[" + remove + "A folder! | B folder] | - | " + deleteItem},
        {"local export with the cloud", false, false, true, Location::local, "Move Export to iCloud Drive icloud | - | " + deleteItem},
        {"cloud export", false, false, true, Location::icloud, "Move Export to Local Storage internaldrive | - | " + deleteItem},
        {"no export found", false, false, true, Location::none, deleteItem},
        {"location not looked up yet", false, false, true, std::nullopt, deleteItem},
        {"cloud export before the container resolved", false, false, false, Location::icloud, deleteItem},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Folders folders(testCase.withFolders ? QStringList{"A", "B"} : QStringList{});
        Lecture lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
        if (testCase.filed)
            lecture.setFolderID(folders.list.first()->id());
        const QList<SidebarMenu::Item> menu =
            SidebarMenu::lectureContextMenu(lecture, folders.list, testCase.cloudResolved, testCase.location);
        EXPECT_EQ(render(menu), testCase.expected);
    }

    Folders folders({"A"});
    Lecture lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
    // With one folder, resolved cloud and a local export, the items are move to folder, divider,
    // storage, divider, delete, so index 2 is the storage item, which offers the other storage.
    const SidebarMenu::Item move = SidebarMenu::lectureContextMenu(lecture, folders.list, true, Location::local).at(2);
    EXPECT_EQ(move.command, SidebarMenu::Command::moveExportStorage);
    EXPECT_EQ(move.storage, Location::icloud);
    // The storage item's text is shown as written rather than as a key.
    EXPECT_FALSE(move.textIsKey);
    const SidebarMenu::Item toA = SidebarMenu::moveToFolderMenu(lecture, folders.list).first();
    EXPECT_EQ(toA.command, SidebarMenu::Command::moveToFolder);
    EXPECT_EQ(toA.folderID, folders.list.first()->id());
}

TEST(SidebarMenuTest, FolderMenu)
{
    // The delete message is a disabled item and is not marked destructive; both delete items are.
    EXPECT_EQ(render(SidebarMenu::folderContextMenu()),
              "sidebar.folder.rename pencil | - | sidebar.folder.delete folder.badge.minus~ | sidebar.folder.delete.message ! | "
              "sidebar.folder.delete.and.contents trash~");
}

// Locations are looked up off the GUI thread and again after an export move.
TEST(ExportLocationLookupTest, FollowsMovesBetweenStorages)
{
    // Points the cloud container variable at a directory under home and resolves it, so
    // cloudDocumentsURL has a value to build the cloud export root from.
    const QString container = QDir::homePath() + QStringLiteral("/Cloud");
    QDir().mkpath(container);
    qputenv(AppPaths::cloudContainerEnvironmentVariable, container.toUtf8());
    AppPaths::resolveCloudContainer(1);
    const QString cloudRoot = *AppPaths::cloudDocumentsURL() + QStringLiteral("/exports");

    Lecture optics(QStringLiteral("Optics"), std::nullopt, std::nullopt);
    optics.setDateAdded(QDateTime(QDate(2024, 3, 5), QTime(10, 0)));
    Lecture unexported(QStringLiteral("Waves"), std::nullopt, std::nullopt);
    makeExport(cloudRoot + QStringLiteral("/Physics/2024-03-05 Optics"));

    ExportLocationLookup lookup;
    QSignalSpy changed(&lookup, &ExportLocationLookup::locationsChanged);
    lookup.refresh({&optics, &unexported});
    // The lookup has not finished right after refresh, so no location is known yet.
    EXPECT_EQ(lookup.location(optics.id()), std::nullopt);
    // Waits up to 30 seconds for the lookup to report; a lecture with no export is then reported
    // as none.
    ASSERT_TRUE(changed.wait(30000));
    EXPECT_EQ(lookup.location(optics.id()), Location::icloud);
    EXPECT_EQ(lookup.location(unexported.id()), Location::none);

    // No second refresh is called: the export move alone makes the lookup report again, now as
    // local.
    ExportManager::moveExport(optics, Location::local);
    ASSERT_TRUE(changed.wait(30000));
    EXPECT_EQ(lookup.location(optics.id()), Location::local);
}
