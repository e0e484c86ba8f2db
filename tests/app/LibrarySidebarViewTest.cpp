// The library sidebar's folder rows in the real view, offscreen: the folder
// menu's actions and its rename field, and the highlight that follows a drag;
// a lecture's export move and badge, and the keys that delete a lecture.

#include "app/ExportLocationLookup.h"
#include "app/FolderRules.h"
#include "app/LibraryDeletion.h"
#include "app/LibrarySidebarDelegate.h"
#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/SidebarFolderActions.h"
#include "export/FileSystemMove.h"
#include "library/AppPaths.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"

#include "MenuItems.h"
#include "TestPrinters.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using namespace vellumark;
using RowKind = LibrarySidebarModel::RowKind;

namespace {

// Physics (expanded, holding Optics), History (empty), the unfiled Rome.
struct Sidebar
{
    // The database lives here, and the store, model, deletion and view are built in that order,
    // each on the one before.
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<LibrarySidebarModel> model;
    std::unique_ptr<LibraryDeletion> deletion;
    std::unique_ptr<LibrarySidebarView> view;
    LectureFolder* physics = nullptr;
    LectureFolder* history = nullptr;
    Lecture* optics = nullptr;
    Lecture* rome = nullptr;

    Sidebar()
    {
        QString error;
        // Autosave is off, as in the model tests; the error text is not checked.
        store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error, LibraryStore::Autosave::disabled);
        // Physics comes first, with order 0, and History after it, with order 1.
        physics = new LectureFolder(QStringLiteral("Physics"), 0);
        history = new LectureFolder(QStringLiteral("History"), 1);
        store->insert(physics);
        store->insert(history);
        optics = new Lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
        optics->setFolderID(physics->id());
        rome = new Lecture(QStringLiteral("Rome"), std::nullopt, std::nullopt);
        // Rome is dated a day before Optics, so Optics is the newer lecture.
        rome->setDateAdded(optics->dateAdded().addDays(-1));
        store->insert(optics);
        store->insert(rome);
        model = std::make_unique<LibrarySidebarModel>(*store);
        LibraryDeletion::Hooks hooks;
        // Only the downloads folder is set; the other hooks keep their defaults.
        hooks.downloadsFolder = folder.filePath(QStringLiteral("downloads"));
        deletion = std::make_unique<LibraryDeletion>(*store, hooks);
        view = std::make_unique<LibrarySidebarView>(*model, *deletion);
        view->resize(260, 500);
        view->show();
        (void)QTest::qWaitForWindowExposed(view.get());
        // Physics is expanded so the Optics row is visible.
        model->setExpandedFolderIDs({physics->id()});
    }

    // Destroys the view at the start of the destructor, before any other member.
    ~Sidebar() { view.reset(); }

    // Returns the first row of the given kind, limited to one folder or lecture when a record is
    // passed, or an invalid index when none matches. Rows are looked up again after changes
    // because positions shift.
    QModelIndex rowOf(RowKind kind, const QObject* record = nullptr) const
    {
        for (int position = 0; position < model->rowCount(); ++position) {
            const LibrarySidebarModel::Row& row = model->row(position);
            // A row's folder is used when set, otherwise its lecture.
            const QObject* rowRecord = row.folder ? static_cast<QObject*>(row.folder) : row.lecture;
            if (row.kind == kind && (!record || rowRecord == record))
                return model->index(position);
        }
        return {};
    }

    // Gives a point 4 px in from the row's left edge and fromTop px below its top, in viewport
    // coordinates. A value of 3 lands in a row's upper band and 10 in its middle.
    QPoint pointIn(const QModelIndex& index, int fromTop) const
    {
        return view->list()->visualRect(index).topLeft() + QPoint(4, fromTop);
    }

    // Drag events and grabs go to the viewport, which is the widget the list draws rows in.
    QWidget* viewport() const { return view->list()->viewport(); }
};

// Separators are dropped so that indexes stay stable: 0 renames, 1 deletes keeping the lectures, 2
// is a disabled message line, and 3 deletes with the contents.
QList<QAction*> menuActions(Sidebar& sidebar, QMenu& menu, const QModelIndex& index)
{
    EXPECT_TRUE(sidebar.view->fillContextMenu(menu, index));
    QList<QAction*> actions;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator())
            actions.append(action);
    }
    return actions;
}

} // namespace

TEST(LibrarySidebarView, TheFolderMenuRenamesInPlaceAndDeletesWithOrWithoutTheLectures)
{
    Sidebar sidebar;
    QMenu menu;
    const QList<QAction*> actions = menuActions(sidebar, menu, sidebar.rowOf(RowKind::folderHeader, sidebar.physics));
    // Four entries, not counting separators, for a folder header.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions.at(0)->text(), localized(QStringLiteral("sidebar.folder.rename")));
    EXPECT_FALSE(actions.at(2)->isEnabled()) << "the message line is no button";
    QMenu none;
    // The unfiled header offers no menu.
    EXPECT_FALSE(sidebar.view->fillContextMenu(none, sidebar.rowOf(RowKind::unfiledHeader)));

    // Rename: the field stands over the row's name, takes the focus, and
    // Return stores the trimmed name.
    actions.at(0)->trigger();
    InlineNameEditor* editor = sidebar.view->renameEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->isVisible() && editor->hasFocus(); }, 10000));
    EXPECT_EQ(editor->text(), QStringLiteral("Physics"));
    const QRect row = sidebar.view->list()->visualRect(sidebar.rowOf(RowKind::folderHeader, sidebar.physics));
    EXPECT_TRUE(row.contains(editor->geometry())) << "over its own row";
    // While the field is open, a toggle of the folder being renamed is ignored, so Physics stays
    // expanded.
    sidebar.model->toggleFolder(sidebar.physics->id());
    EXPECT_TRUE(sidebar.model->expandedFolderIDs().contains(sidebar.physics->id()));
    editor->selectAll();
    // The typed spaces are trimmed when Return stores the name.
    QTest::keyClicks(editor, QStringLiteral("  Optics and Waves "));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(sidebar.physics->name(), QStringLiteral("Optics and Waves"));
    // The editor goes away after the commit, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar.view->renameEditor() == nullptr; }, 10000));

    // Escape leaves the name.
    QMenu again;
    menuActions(sidebar, again, sidebar.rowOf(RowKind::folderHeader, sidebar.history)).at(0)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.view->renameEditor() && sidebar.view->renameEditor()->hasFocus(); }, 10000));
    QTest::keyClicks(sidebar.view->renameEditor(), QStringLiteral("Gone"));
    QTest::keyClick(sidebar.view->renameEditor(), Qt::Key_Escape);
    EXPECT_EQ(sidebar.history->name(), QStringLiteral("History"));
    // Escape also clears the model's rename state.
    EXPECT_EQ(sidebar.model->renamingFolderID(), std::nullopt);

    // Deleting Physics keeping its lecture unfiles it.
    QMenu keep;
    // Entry 1 deletes the folder keeping its lectures, so Optics is unfiled rather than deleted.
    menuActions(sidebar, keep, sidebar.rowOf(RowKind::folderHeader, sidebar.physics)).at(1)->trigger();
    EXPECT_TRUE(sidebar.physics->isDeleted());
    EXPECT_EQ(sidebar.optics->folderID(), std::nullopt);
    EXPECT_FALSE(sidebar.optics->isDeleted());
    // The header's row disappears once the model has refetched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sidebar.rowOf(RowKind::folderHeader, sidebar.physics).isValid(); }, 10000));

    // Deleting History with its contents deletes the lecture filed there.
    sidebar.rome->setFolderID(sidebar.history->id());
    QMenu contents;
    // Entry 3 deletes asynchronously, so the test waits for the folder to be marked deleted.
    menuActions(sidebar, contents, sidebar.rowOf(RowKind::folderHeader, sidebar.history)).at(3)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.history->isDeleted(); }, 10000));
    EXPECT_TRUE(sidebar.rome->isDeleted());
    EXPECT_FALSE(sidebar.optics->isDeleted());
}

TEST(LibrarySidebarView, OnlyARowThatWouldTakeTheDragIsLitAndTheDropClearsIt)
{
    Sidebar sidebar;
    QWidget* viewport = sidebar.viewport();
    LibrarySidebarModel& model = *sidebar.model;
    const QModelIndex physicsRow = sidebar.rowOf(RowKind::folderHeader, sidebar.physics);
    const QModelIndex historyRow = sidebar.rowOf(RowKind::folderHeader, sidebar.history);
    const QModelIndex unfiledRow = sidebar.rowOf(RowKind::unfiledHeader);
    const QModelIndex opticsRow = sidebar.rowOf(RowKind::lecture, sidebar.optics);
    // Folder and lecture rows carry their own payloads; the unfiled header cannot be dragged.
    EXPECT_EQ(sidebar.view->dragPayload(historyRow), FolderRules::folderDragPayload(sidebar.history->id()));
    EXPECT_EQ(sidebar.view->dragPayload(opticsRow), FolderRules::lectureDragPayload(sidebar.optics->id()));
    EXPECT_EQ(sidebar.view->dragPayload(unfiledRow), std::nullopt);

    // Grabs the viewport and samples a pixel 2 px into the row. The point is scaled by the image's
    // device pixel ratio, so with a ratio of 2 the point (4, 2) becomes (8, 4).
    const auto rowColour = [&](const QModelIndex& index) {
        const QImage picture = viewport->grab().toImage();
        const QPoint point = sidebar.pointIn(index, 2) * picture.devicePixelRatio();
        return picture.pixelColor(point);
    };
    // History's colour before any drag, used to see the highlight appear.
    const QColor plain = rowColour(historyRow);

    QMimeData lecture;
    lecture.setText(FolderRules::lectureDragPayload(sidebar.rome->id()));
    // The lecture payload entering over the middle of History's row is accepted and lights
    // History.
    QDragEnterEvent enter(sidebar.pointIn(historyRow, 10), Qt::MoveAction, &lecture, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(model.dropTargetFolderID(), std::optional<QUuid>(sidebar.history->id()));
    EXPECT_NE(rowColour(historyRow), plain) << "the delegate draws the highlight";

    struct Step
    {
        const char* over;
        QModelIndex row;
        bool accepted;
        std::optional<QUuid> folder;
        bool unfiled;
    };
    // A lecture row refuses the drag and clears the target; the unfiled header takes it and sets
    // the unfiled flag; Physics takes it as the folder target.
    const QList<Step> steps{
        {"a lecture row", opticsRow, false, std::nullopt, false},
        {"the unfiled header", unfiledRow, true, std::nullopt, true},
        {"another folder", physicsRow, true, sidebar.physics->id(), false},
    };
    for (const Step& step : steps) {
        QDragMoveEvent move(sidebar.pointIn(step.row, 10), Qt::MoveAction, &lecture, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
        EXPECT_EQ(move.isAccepted(), step.accepted) << step.over;
        EXPECT_EQ(model.dropTargetFolderID(), step.folder) << step.over;
        EXPECT_EQ(model.isUnfiledDropTargeted(), step.unfiled) << step.over;
    }
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(viewport, &leave);
    EXPECT_EQ(model.dropTargetFolderID(), std::nullopt);
    // Once the drag leaves, Physics and History are drawn alike, so neither is lit.
    EXPECT_EQ(rowColour(physicsRow), rowColour(historyRow));

    // A drag without text lights nothing.
    QMimeData files;
    // This drag carries only a URL and no text payload.
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/talk.mp4"))});
    QDragEnterEvent fileEnter(sidebar.pointIn(historyRow, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &fileEnter);
    EXPECT_FALSE(fileEnter.isAccepted());
    EXPECT_EQ(model.dropTargetFolderID(), std::nullopt);

    // Dropping the lecture on History files it and clears the highlight.
    QDragEnterEvent again(sidebar.pointIn(historyRow, 10), Qt::MoveAction, &lecture, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &again);
    QDropEvent drop(sidebar.pointIn(historyRow, 10), Qt::MoveAction, &lecture, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(sidebar.rome->folderID(), std::optional<QUuid>(sidebar.history->id()));
    EXPECT_EQ(model.dropTargetFolderID(), std::nullopt);
    // The rows moved: the list lays them out again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.view->list()->indexAt(sidebar.pointIn(physicsRow, 3)) == physicsRow; }, 10000));

    // History dropped on the upper band of Physics' row goes before it.
    QMimeData folder;
    folder.setText(FolderRules::folderDragPayload(sidebar.history->id()));
    // The point is 3 px into Physics' row, in its upper band, yet the target is still Physics.
    QDragEnterEvent folderEnter(sidebar.pointIn(physicsRow, 3), Qt::MoveAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &folderEnter);
    EXPECT_EQ(model.dropTargetFolderID(), std::optional<QUuid>(sidebar.physics->id()));
    QDropEvent folderDrop(sidebar.pointIn(physicsRow, 3), Qt::MoveAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &folderDrop);
    EXPECT_TRUE(folderDrop.isAccepted());
    // History now comes before Physics.
    EXPECT_EQ(sidebar.history->sortOrder(), 0);
    EXPECT_EQ(sidebar.physics->sortOrder(), 1);
}

namespace {

// Writes a page and a 300000-byte image, so a move can be checked for a complete copy by the
// image's size.
void makeExport(const QString& folder)
{
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/images")));
    QFile index(folder + QStringLiteral("/index.html"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("<html></html>");
    QFile image(folder + QStringLiteral("/images/slide.jpg"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray(300000, 'j'));
}

// Finds a menu entry by its exact text, or nullptr when there is none.
QAction* actionNamed(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

dev_t deviceOf(const QString& path)
{
    struct stat info {};
    // Gives the device id of the file system holding the path, or 0 if stat fails. Two paths with
    // different ids lie on different file systems.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

} // namespace

// The export move and badge need a synced folder that was found, not only a
// finished lookup. A move to a synced folder on another file system copies the
// export there; a move that fails leaves both copies where they were.
TEST(LibrarySidebarView, TheExportMoveNeedsAFoundSyncedFolderAndAFailedMoveHarmsNothing)
{
    using Location = ExportManager::ExportStorageLocation;
    Sidebar sidebar;
    Lecture& rome = *sidebar.rome;
    // With the variable unset, resolution completes and finds no synced folder.
    qunsetenv(AppPaths::cloudContainerEnvironmentVariable);
    AppPaths::resolveCloudContainer(1);
    ASSERT_TRUE(AppPaths::isCloudResolutionComplete());
    ASSERT_EQ(AppPaths::cloudDocumentsURL(), std::nullopt);

    // The export is made under the lecture's own directory name in local storage.
    const QString name = ExportManager::exportDirectoryName(rome);
    const QString localExport = *ExportManager::exportRoot(Location::local) + QLatin1Char('/') + name;
    makeExport(localExport);
    ExportLocationLookup& locations = *sidebar.view->exportLocations();
    auto* delegate = qobject_cast<LibrarySidebarDelegate*>(sidebar.view->list()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // The lookup runs asynchronously, so the test waits until it reports the local location.
    locations.refresh(sidebar.model->lectures());
    ASSERT_TRUE(QTest::qWaitFor([&] { return locations.location(rome.id()) == Location::local; }, 30000));
    // With no synced folder, the lecture gets no move command, no badge and no move entry in the
    // context menu.
    EXPECT_EQ(test::menuItem(sidebar.view->lectureMenu(rome), SidebarMenu::Command::moveExportStorage), std::nullopt);
    EXPECT_EQ(delegate->exportBadgeSymbol(rome), std::nullopt);
    QMenu withoutFolder;
    sidebar.view->fillContextMenu(withoutFolder, sidebar.rowOf(RowKind::lecture, &rome));
    EXPECT_EQ(actionNamed(withoutFolder, QStringLiteral("Move Export to iCloud Drive")), nullptr);

    // A synced folder is found, on another file system where there is one.
    QTemporaryDir cloud(QStringLiteral("/dev/shm/vellumark-cloud-XXXXXX"));
    if (!cloud.isValid())
        GTEST_SKIP() << "no /dev/shm for a synced folder";
    qputenv(AppPaths::cloudContainerEnvironmentVariable, QFile::encodeName(cloud.path()));
    AppPaths::resolveCloudContainer(1);
    ASSERT_TRUE(AppPaths::cloudDocumentsURL().has_value());
    const QString cloudRoot = *ExportManager::exportRoot(Location::icloud);
    // Recorded now and checked at the end, so every expectation runs before any skip.
    const bool acrossFileSystems = deviceOf(cloud.path()) != deviceOf(localExport);
    // Once a synced folder exists, the local export shows the internaldrive symbol.
    EXPECT_EQ(delegate->exportBadgeSymbol(rome), std::optional<QString>(QStringLiteral("internaldrive")));

    QMenu toCloud;
    sidebar.view->fillContextMenu(toCloud, sidebar.rowOf(RowKind::lecture, &rome));
    QAction* move = actionNamed(toCloud, QStringLiteral("Move Export to iCloud Drive"));
    ASSERT_NE(move, nullptr);
    move->trigger();
    // The move leaves nothing at the local path, the whole image at the destination, and no
    // entries with the temporary prefix there, hidden ones included.
    EXPECT_FALSE(QFileInfo::exists(localExport));
    EXPECT_TRUE(QFile::exists(cloudRoot + QLatin1Char('/') + name + QStringLiteral("/index.html")));
    EXPECT_EQ(QFileInfo(cloudRoot + QLatin1Char('/') + name + QStringLiteral("/images/slide.jpg")).size(), 300000);
    EXPECT_TRUE(QDir(cloudRoot).entryList({QLatin1String(FileSystemMove::temporaryPrefix) + QLatin1Char('*')},
                                          QDir::AllEntries | QDir::Hidden).isEmpty());
    // The lookup notices the move and the badge changes to the synced location's symbol.
    ASSERT_TRUE(QTest::qWaitFor([&] { return locations.location(rome.id()) == Location::icloud; }, 30000));
    EXPECT_EQ(delegate->exportBadgeSymbol(rome), std::optional<QString>(QStringLiteral("icloud")));

    // A copy already lies in local storage: the move back fails, quietly,
    // and both stay whole.
    makeExport(localExport);
    QMenu toLocal;
    sidebar.view->fillContextMenu(toLocal, sidebar.rowOf(RowKind::lecture, &rome));
    QAction* back = actionNamed(toLocal, QStringLiteral("Move Export to Local Storage"));
    ASSERT_NE(back, nullptr);
    // The move back fails without throwing, and both copies keep their index page.
    EXPECT_NO_THROW(back->trigger());
    EXPECT_TRUE(QFile::exists(localExport + QStringLiteral("/index.html")));
    EXPECT_TRUE(QFile::exists(cloudRoot + QLatin1Char('/') + name + QStringLiteral("/index.html")));
    // The skip comes last, after all checks have run, and marks that the copy between file systems
    // was not tested.
    if (!acrossFileSystems)
        GTEST_SKIP() << "/dev/shm lies on the home folder's file system: the copy across file systems was not run";
}

// The export that a run writes shows in the row's badge and in the export
// move as soon as the run completes the lecture.
TEST(LibrarySidebarView, ALectureThatARunCompletesHasItsExportLookedUp)
{
    using Location = ExportManager::ExportStorageLocation;
    Sidebar sidebar;
    Lecture& rome = *sidebar.rome;
    // A temporary folder serves as the synced folder.
    QTemporaryDir cloud;
    qputenv(AppPaths::cloudContainerEnvironmentVariable, QFile::encodeName(cloud.path()));
    AppPaths::resolveCloudContainer(1);
    ASSERT_TRUE(AppPaths::cloudDocumentsURL().has_value());
    ExportLocationLookup& locations = *sidebar.view->exportLocations();
    auto* delegate = qobject_cast<LibrarySidebarDelegate*>(sidebar.view->list()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    // While the page is still being generated, the lookup finds no export.
    rome.setStatusRaw(QStringLiteral("generating_page"));
    locations.refresh(sidebar.model->lectures());
    ASSERT_TRUE(QTest::qWaitFor([&] { return locations.location(rome.id()) == Location::none; }, 30000));

    makeExport(*ExportManager::exportRoot(Location::icloud) + QLatin1Char('/') + ExportManager::exportDirectoryName(rome));
    // The export now exists, and the status change alone triggers a new lookup; refresh is not
    // called again.
    rome.setStatusRaw(QStringLiteral("complete"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return locations.location(rome.id()) == Location::icloud; }, 30000));
    EXPECT_EQ(delegate->exportBadgeSymbol(rome), std::optional<QString>(QStringLiteral("icloud")));
    QMenu menu;
    sidebar.view->fillContextMenu(menu, sidebar.rowOf(RowKind::lecture, &rome));
    EXPECT_NE(actionNamed(menu, QStringLiteral("Move Export to Local Storage")), nullptr);
}

// A lecture of the same date and title as an exported lecture, not exported
// itself, has no export folder: no badge, no export move, and filing it
// leaves the other lecture's export where it is.
TEST(LibrarySidebarView, ALectureWhoseNameAnExportedLectureHoldsShowsAndMovesNoExport)
{
    using Location = ExportManager::ExportStorageLocation;
    Sidebar sidebar;
    Lecture& rome = *sidebar.rome;
    rome.setStatusRaw(QStringLiteral("complete"));
    // The twin has Rome's title and date, so both get the same export directory name; it keeps the
    // default status.
    auto* twin = new Lecture(QStringLiteral("Rome"), std::nullopt, std::nullopt);
    twin->setDateAdded(rome.dateAdded());
    sidebar.store->insert(twin);
    sidebar.model->fetchData();
    QTemporaryDir cloud;
    qputenv(AppPaths::cloudContainerEnvironmentVariable, QFile::encodeName(cloud.path()));
    AppPaths::resolveCloudContainer(1);
    ASSERT_TRUE(AppPaths::cloudDocumentsURL().has_value());

    const QString localRoot = *ExportManager::exportRoot(Location::local);
    const QString romeExport = localRoot + QLatin1Char('/') + ExportManager::exportDirectoryName(rome);
    makeExport(romeExport);
    ExportLocationLookup& locations = *sidebar.view->exportLocations();
    auto* delegate = qobject_cast<LibrarySidebarDelegate*>(sidebar.view->list()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    locations.refresh(sidebar.model->lectures());
    // The wait lasts until the twin's lookup has finished too.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return locations.location(rome.id()) == Location::local && locations.location(twin->id()).has_value(); }, 30000));
    // The twin gets none, although a folder with its name exists, so it shows no badge and no
    // move.
    EXPECT_EQ(locations.location(twin->id()), Location::none);
    EXPECT_EQ(delegate->exportBadgeSymbol(*twin), std::nullopt);
    EXPECT_EQ(delegate->exportBadgeSymbol(rome), std::optional<QString>(QStringLiteral("internaldrive")));
    QMenu menu;
    sidebar.view->fillContextMenu(menu, sidebar.rowOf(RowKind::lecture, twin));
    EXPECT_EQ(actionNamed(menu, QStringLiteral("Move Export to iCloud Drive")), nullptr);

    // The first move-to-folder item of the twin's menu gives the target folder.
    const auto file = test::menuItem(sidebar.view->lectureMenu(*twin), SidebarMenu::Command::moveToFolder);
    ASSERT_TRUE(file.has_value());
    sidebar.view->runLectureMenuItem(*twin, *file);
    EXPECT_EQ(twin->folderID(), file->folderID);
    // Filing the twin leaves Rome's export in place and creates no Physics or History directory in
    // local storage.
    EXPECT_TRUE(QFile::exists(romeExport + QStringLiteral("/index.html")));
    EXPECT_TRUE(QDir(localRoot).entryList({QStringLiteral("Physics"), QStringLiteral("History")}, QDir::Dirs).isEmpty());
}

// Two exported lectures of one date and title in two library folders, as an
// earlier version left them: each one's badge and export move are those of
// the folder in its own library folder's directory.
TEST(LibrarySidebarView, ANameHeldInTwoLibraryFoldersShowsAndMovesEachOnesOwnExport)
{
    using Location = ExportManager::ExportStorageLocation;
    Sidebar sidebar;
    Lecture& optics = *sidebar.optics;
    optics.setStatusRaw(QStringLiteral("complete"));
    auto* twin = new Lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
    twin->setDateAdded(optics.dateAdded());
    // The twin is filed in History and both are complete, so each has an export of the same name
    // in its own folder's directory.
    twin->setFolderID(sidebar.history->id());
    twin->setStatusRaw(QStringLiteral("complete"));
    sidebar.store->insert(twin);
    // Both folders are expanded so both lecture rows exist.
    sidebar.model->setExpandedFolderIDs({sidebar.physics->id(), sidebar.history->id()});
    sidebar.model->fetchData();
    QTemporaryDir cloud;
    qputenv(AppPaths::cloudContainerEnvironmentVariable, QFile::encodeName(cloud.path()));
    AppPaths::resolveCloudContainer(1);
    ASSERT_TRUE(AppPaths::cloudDocumentsURL().has_value());

    const QString name = ExportManager::exportDirectoryName(optics);
    ASSERT_EQ(ExportManager::exportDirectoryName(*twin), name);
    const QString localRoot = *ExportManager::exportRoot(Location::local);
    const QString cloudRoot = *ExportManager::exportRoot(Location::icloud);
    // Physics' copy is in local storage and History's copy is in the synced location, each under a
    // directory named for its library folder.
    const QString physicsExport = localRoot + QStringLiteral("/Physics/") + name;
    const QString historyExport = cloudRoot + QStringLiteral("/History/") + name;
    makeExport(physicsExport);
    makeExport(historyExport);
    ExportLocationLookup& locations = *sidebar.view->exportLocations();
    auto* delegate = qobject_cast<LibrarySidebarDelegate*>(sidebar.view->list()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    locations.refresh(sidebar.model->lectures());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return locations.location(optics.id()).has_value() && locations.location(twin->id()).has_value(); }, 30000));
    EXPECT_EQ(locations.location(optics.id()), Location::local);
    EXPECT_EQ(locations.location(twin->id()), Location::icloud);
    EXPECT_EQ(delegate->exportBadgeSymbol(optics), std::optional<QString>(QStringLiteral("internaldrive")));
    EXPECT_EQ(delegate->exportBadgeSymbol(*twin), std::optional<QString>(QStringLiteral("icloud")));

    QMenu menu;
    sidebar.view->fillContextMenu(menu, sidebar.rowOf(RowKind::lecture, &optics));
    QAction* move = actionNamed(menu, QStringLiteral("Move Export to iCloud Drive"));
    ASSERT_NE(move, nullptr);
    // Moving Optics' export takes only the Physics copy, to the same relative path under the
    // synced root.
    move->trigger();
    EXPECT_FALSE(QFileInfo::exists(physicsExport));
    EXPECT_TRUE(QFile::exists(cloudRoot + QStringLiteral("/Physics/") + name + QStringLiteral("/index.html")));
    EXPECT_TRUE(QFile::exists(historyExport + QStringLiteral("/index.html")));
    // No History directory is made in local storage, and the twin keeps its synced location.
    EXPECT_FALSE(QFileInfo::exists(localRoot + QStringLiteral("/History")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return locations.location(optics.id()) == Location::icloud; }, 30000));
    EXPECT_EQ(locations.location(twin->id()), Location::icloud);
}

// Only the platform's Delete deletes the selected lecture; Backspace does nothing.
TEST(LibrarySidebarView, BackspaceDeletesNothingAndDeleteDeletesTheSelectedLecture)
{
    Sidebar sidebar;
    // Rome is selected and the list is given focus, so key presses reach it.
    sidebar.view->setSelectedLecture(sidebar.rome);
    QListView* list = sidebar.view->list();
    sidebar.view->activateWindow();
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.view.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 5000));
    // The short wait lets any deletion that Backspace might start get going before the check.
    QTest::keyClick(list, Qt::Key_Backspace);
    QTest::qWait(20);
    EXPECT_FALSE(sidebar.rome->isDeleted());
    QTest::keyClick(list, Qt::Key_Delete);
    // Delete removes only the selected lecture, asynchronously, so the test waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar.rome->isDeleted(); }, 5000));
    EXPECT_FALSE(sidebar.optics->isDeleted());
}
