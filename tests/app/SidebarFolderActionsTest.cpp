// The folder section's commands on a real library: the folder menu's items,
// the in-place rename and the drops on folder rows and the unfiled header.

#include "app/FolderRules.h"
#include "app/LibraryDeletion.h"
#include "app/LibrarySidebarModel.h"
#include "app/SidebarFolderActions.h"
#include "library/LibraryStore.h"

#include "TaskRunner.h"
#include "TestPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;
using Command = SidebarMenu::Command;

namespace {

// Physics (expanded) holds Optics, whose media was downloaded, and Waves;
// History holds Rome, each exported. Export moves and deletions are
// recorded, not made.
struct Fixture
{
    // Holds the library database file and the downloads folder, so each Fixture starts from an
    // empty directory of its own.
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibrarySidebarModel> model;
    std::unique_ptr<LibraryDeletion> deletion;
    std::unique_ptr<SidebarFolderActions> actions;
    // Each export move the actions hand to their mover, as "title: from -> to", with "-" for no
    // folder; the tests compare it with the expected moves instead of looking at export
    // directories.
    QStringList moves;
    // Each export deletion asked of the deletion hook, as "title@folder", with "-" for no folder.
    QStringList exportsDeleted;
    LectureFolder* physics = nullptr;
    LectureFolder* history = nullptr;
    Lecture* optics = nullptr;
    Lecture* waves = nullptr;
    Lecture* rome = nullptr;
    QString media;

    Fixture()
    {
        QString error;
        // Autosave is disabled, and the error text is not checked here.
        store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error, LibraryStore::Autosave::disabled);
        model = std::make_unique<LibrarySidebarModel>(*store);
        LibraryDeletion::Hooks hooks;
        hooks.downloadsFolder = folder.filePath(QStringLiteral("downloads"));
        // Records the call and touches no disk, so the deleteFolderWithContents case can list both
        // folder places asked for each lecture.
        hooks.deleteExport = [this](const Lecture& lecture, const std::optional<QString>& folderName) {
            exportsDeleted.append(lecture.title() + QLatin1Char('@') + folderName.value_or(QStringLiteral("-")));
        };
        deletion = std::make_unique<LibraryDeletion>(*store, hooks);
        // The third argument is the mover, which records each lecture's folder change in moves.
        actions = std::make_unique<SidebarFolderActions>(
            *model, *deletion, [this](const Lecture& lecture, const std::optional<QString>& from, const std::optional<QString>& to) {
                moves.append(lecture.title() + QLatin1String(": ") + from.value_or(QStringLiteral("-")) + QLatin1String(" -> ")
                             + to.value_or(QStringLiteral("-")));
            });
        // Sort orders 0 and 1 put Physics before History, which is the order folders() reports.
        physics = addFolder(QStringLiteral("Physics"), 0);
        history = addFolder(QStringLiteral("History"), 1);
        // The ages of 1, 2 and 3 days give the three lectures distinct dates added.
        optics = addLecture(QStringLiteral("Optics"), 1, physics);
        waves = addLecture(QStringLiteral("Waves"), 2, physics);
        rome = addLecture(QStringLiteral("Rome"), 3, history);
        // Only Optics gets downloaded media; its file is what deleteFolderWithContents is expected
        // to remove and the other commands to keep.
        media = hooks.downloadsFolder + QStringLiteral("/optics.mp4");
        QDir().mkpath(hooks.downloadsFolder);
        QFile file(media);
        // Opening for writing creates the empty file, and it is closed when the file object goes
        // out of scope.
        file.open(QIODevice::WriteOnly);
        optics->setLocalFilePath(media);
        // The model is loaded before Physics is toggled, so Physics is expanded; the menu test
        // checks that it stays expanded unless it is deleted.
        model->fetchData();
        model->toggleFolder(physics->id());
    }

    LectureFolder* addFolder(const QString& name, int sortOrder)
    {
        auto* created = new LectureFolder(name, sortOrder);
        store->insert(created);
        return created;
    }

    Lecture* addLecture(const QString& title, int ageInDays, LectureFolder* in)
    {
        auto* lecture = new Lecture(title, std::nullopt, std::nullopt);
        lecture->setDateAdded(QDateTime::currentDateTimeUtc().addDays(-ageInDays));
        lecture->setFolderID(in->id());
        lecture->setStatusRaw(QStringLiteral("complete"));
        store->insert(lecture);
        return lecture;
    }

    // Each lecture left as "title@folder", in library order.
    QStringList lectures() const
    {
        QStringList result;
        for (const Lecture* lecture : store->lectures()) {
            // A lecture with no folder ID and a lecture whose folder the store cannot find both
            // show "-".
            const LectureFolder* in = lecture->folderID() ? store->folder(*lecture->folderID()) : nullptr;
            result.append(lecture->title() + QLatin1Char('@') + (in ? in->name() : QStringLiteral("-")));
        }
        return result;
    }

    QStringList folders() const
    {
        QStringList result;
        for (const LectureFolder* entry : store->folders())
            result.append(entry->name());
        return result;
    }
};

// Finds the folder menu's item for a command; if there is none, it records a non-fatal failure and
// returns a default item, so the test goes on and fails on its expectations.
SidebarMenu::Item itemOf(Command command)
{
    for (const SidebarMenu::Item& item : SidebarFolderActions::folderMenu()) {
        if (item.command == command)
            return item;
    }
    ADD_FAILURE() << "the folder menu has no such item";
    return {};
}

} // namespace

TEST(SidebarFolderActions, TheFolderMenusItemsMakeTheirWrites)
{
    struct Case
    {
        Command command;
        QStringList lectures;
        QStringList folders;
        QStringList moves;
        QStringList exportsDeleted;
        bool renaming;
    };
    // Rename writes nothing and only opens the in-place field; keeping the lectures unfiles them,
    // moving their exports; with the contents, the lectures go too.
    const QList<Case> cases{
        {Command::renameFolder, {"Optics@Physics", "Waves@Physics", "Rome@History"}, {"Physics", "History"}, {}, {}, true},
        {Command::deleteFolderKeepingLectures,
         {"Optics@-", "Waves@-", "Rome@History"},
         {"History"},
         {"Optics: Physics -> -", "Waves: Physics -> -"},
         {},
         false},
        // Each lecture's folder in the folder's directory and a copy at the top.
        {Command::deleteFolderWithContents,
         {"Rome@History"},
         {"History"},
         {},
         {"Optics@Physics", "Optics@-", "Waves@Physics", "Waves@-"},
         false},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(int(entry.command));
        // A fresh Fixture per case, so one command's writes never reach the next case.
        Fixture fixture;
        // The menu item runs as a task, and runOrThrow waits for it and throws if it fails.
        test::runOrThrow(fixture.actions->runFolderMenuItem(fixture.physics, itemOf(entry.command)));
        EXPECT_EQ(fixture.lectures(), entry.lectures);
        EXPECT_EQ(fixture.folders(), entry.folders);
        EXPECT_EQ(fixture.moves, entry.moves);
        EXPECT_EQ(fixture.exportsDeleted, entry.exportsDeleted);
        EXPECT_EQ(fixture.model->renamingFolderID().has_value(), entry.renaming);
        // Both delete commands leave History alone, so one folder left marks Physics as deleted.
        const bool deleted = entry.folders.size() == 1;
        EXPECT_EQ(fixture.physics->isDeleted(), deleted);
        EXPECT_EQ(fixture.model->expandedFolderIDs().contains(fixture.physics->id()), !deleted);
        EXPECT_EQ(QFile::exists(fixture.media), entry.command != Command::deleteFolderWithContents)
            << "deleting with the contents removes downloaded media like a lecture's own delete";
    }
}

TEST(SidebarFolderActions, ARenameStoresTheTrimmedNameMovesTheExportsAndAlwaysCloses)
{
    Fixture fixture;
    SidebarFolderActions& actions = *fixture.actions;
    // With no rename open, a commit has nothing to write and returns false.
    EXPECT_FALSE(actions.commitRename(QStringLiteral("Nothing open")));

    actions.beginRename(*fixture.physics);
    // The second beginRename moves the field to History rather than opening a second one.
    actions.beginRename(*fixture.history);
    EXPECT_EQ(fixture.model->renamingFolderID(), std::optional<QUuid>(fixture.history->id())) << "the field moves";
    // Spaces and the tab are trimmed off; the commit returns true and closes the field.
    EXPECT_TRUE(actions.commitRename(QStringLiteral("  Ancient History\t")));
    EXPECT_EQ(fixture.history->name(), QStringLiteral("Ancient History"));
    EXPECT_EQ(fixture.moves, QStringList{"Rome: History -> Ancient History"});
    EXPECT_EQ(fixture.model->renamingFolderID(), std::nullopt);

    actions.beginRename(*fixture.physics);
    // A name that trims to empty is refused and Physics keeps its name, yet the field still
    // closes.
    EXPECT_FALSE(actions.commitRename(QStringLiteral(" \t ")));
    EXPECT_EQ(fixture.physics->name(), QStringLiteral("Physics"));
    EXPECT_EQ(fixture.model->renamingFolderID(), std::nullopt);
    actions.beginRename(*fixture.physics);
    actions.cancelRename();
    EXPECT_EQ(fixture.model->renamingFolderID(), std::nullopt);
    // Still only Rome's move: the refused commit and the cancel moved no exports.
    EXPECT_EQ(fixture.moves.size(), 1);
}

TEST(SidebarFolderActions, DropsReorderFoldersOrMoveLectures)
{
    Fixture fixture;
    SidebarFolderActions& actions = *fixture.actions;
    const QString historyPayload = FolderRules::folderDragPayload(fixture.history->id());
    const QString opticsPayload = FolderRules::lectureDragPayload(fixture.optics->id());
    EXPECT_FALSE(SidebarFolderActions::folderRowAccepts({}));
    // Any text with the "folder:" prefix is accepted by a folder row, even one that does not
    // parse.
    EXPECT_TRUE(SidebarFolderActions::folderRowAccepts({QStringLiteral("folder:not a folder")}));

    // An empty drop does nothing and returns false.
    EXPECT_FALSE(actions.handleFolderDrop({}, 4, *fixture.physics));
    // History on Physics' upper band: before it; the lecture dropped with it is ignored.
    EXPECT_TRUE(actions.handleFolderDrop({historyPayload, opticsPayload}, 4, *fixture.physics));
    // History now sorts before Physics, and no lecture moved.
    EXPECT_EQ(fixture.history->sortOrder(), 0);
    EXPECT_EQ(fixture.physics->sortOrder(), 1);
    EXPECT_TRUE(fixture.moves.isEmpty());

    // Only a lecture payload here, so Optics moves into History and its export move is recorded.
    EXPECT_TRUE(actions.handleFolderDrop({opticsPayload}, 30, *fixture.history));
    EXPECT_EQ(fixture.optics->folderID(), std::optional<QUuid>(fixture.history->id()));
    // The unfiled header unfiles Optics and returns true; the folder payload and the unparsable
    // text move nothing.
    EXPECT_TRUE(actions.handleUnfiledDrop({historyPayload, opticsPayload, QStringLiteral("not an identifier")}));
    EXPECT_EQ(fixture.optics->folderID(), std::nullopt);
    EXPECT_EQ(fixture.moves, QStringList({"Optics: Physics -> History", "Optics: History -> -"}));
}
