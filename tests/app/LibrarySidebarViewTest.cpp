// The library sidebar's folder rows in the real view, offscreen: the folder
// menu's actions and its rename field, and the highlight that follows a drag.

#include "app/FolderRules.h"
#include "app/LibraryDeletion.h"
#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/SidebarFolderActions.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"

#include "TestPrinters.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace vellumark;
using RowKind = LibrarySidebarModel::RowKind;

namespace {

// Physics (expanded, holding Optics), History (empty), the unfiled Rome.
struct Sidebar
{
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
        store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error, LibraryStore::Autosave::disabled);
        physics = new LectureFolder(QStringLiteral("Physics"), 0);
        history = new LectureFolder(QStringLiteral("History"), 1);
        store->insert(physics);
        store->insert(history);
        optics = new Lecture(QStringLiteral("Optics"), std::nullopt, std::nullopt);
        optics->setFolderID(physics->id());
        rome = new Lecture(QStringLiteral("Rome"), std::nullopt, std::nullopt);
        rome->setDateAdded(optics->dateAdded().addDays(-1));
        store->insert(optics);
        store->insert(rome);
        model = std::make_unique<LibrarySidebarModel>(*store);
        LibraryDeletion::Hooks hooks;
        hooks.downloadsFolder = folder.filePath(QStringLiteral("downloads"));
        deletion = std::make_unique<LibraryDeletion>(*store, hooks);
        view = std::make_unique<LibrarySidebarView>(*model, *deletion);
        view->resize(260, 500);
        view->show();
        (void)QTest::qWaitForWindowExposed(view.get());
        model->setExpandedFolderIDs({physics->id()});
    }

    ~Sidebar() { view.reset(); }

    QModelIndex rowOf(RowKind kind, const QObject* record = nullptr) const
    {
        for (int position = 0; position < model->rowCount(); ++position) {
            const LibrarySidebarModel::Row& row = model->row(position);
            const QObject* rowRecord = row.folder ? static_cast<QObject*>(row.folder) : row.lecture;
            if (row.kind == kind && (!record || rowRecord == record))
                return model->index(position);
        }
        return {};
    }

    QPoint pointIn(const QModelIndex& index, int fromTop) const
    {
        return view->list()->visualRect(index).topLeft() + QPoint(4, fromTop);
    }

    QWidget* viewport() const { return view->list()->viewport(); }
};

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
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions.at(0)->text(), localized(QStringLiteral("sidebar.folder.rename")));
    EXPECT_FALSE(actions.at(2)->isEnabled()) << "the message line is no button";
    QMenu none;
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
    sidebar.model->toggleFolder(sidebar.physics->id());
    EXPECT_TRUE(sidebar.model->expandedFolderIDs().contains(sidebar.physics->id()));
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("  Optics and Waves "));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(sidebar.physics->name(), QStringLiteral("Optics and Waves"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar.view->renameEditor() == nullptr; }, 10000));

    // Escape leaves the name.
    QMenu again;
    menuActions(sidebar, again, sidebar.rowOf(RowKind::folderHeader, sidebar.history)).at(0)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.view->renameEditor() && sidebar.view->renameEditor()->hasFocus(); }, 10000));
    QTest::keyClicks(sidebar.view->renameEditor(), QStringLiteral("Gone"));
    QTest::keyClick(sidebar.view->renameEditor(), Qt::Key_Escape);
    EXPECT_EQ(sidebar.history->name(), QStringLiteral("History"));
    EXPECT_EQ(sidebar.model->renamingFolderID(), std::nullopt);

    // Deleting Physics keeping its lecture unfiles it.
    QMenu keep;
    menuActions(sidebar, keep, sidebar.rowOf(RowKind::folderHeader, sidebar.physics)).at(1)->trigger();
    EXPECT_TRUE(sidebar.physics->isDeleted());
    EXPECT_EQ(sidebar.optics->folderID(), std::nullopt);
    EXPECT_FALSE(sidebar.optics->isDeleted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sidebar.rowOf(RowKind::folderHeader, sidebar.physics).isValid(); }, 10000));

    // Deleting History with its contents deletes the lecture filed there.
    sidebar.rome->setFolderID(sidebar.history->id());
    QMenu contents;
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
    EXPECT_EQ(sidebar.view->dragPayload(historyRow), FolderRules::folderDragPayload(sidebar.history->id()));
    EXPECT_EQ(sidebar.view->dragPayload(opticsRow), FolderRules::lectureDragPayload(sidebar.optics->id()));
    EXPECT_EQ(sidebar.view->dragPayload(unfiledRow), std::nullopt);

    const auto rowColour = [&](const QModelIndex& index) {
        const QImage picture = viewport->grab().toImage();
        const QPoint point = sidebar.pointIn(index, 2) * picture.devicePixelRatio();
        return picture.pixelColor(point);
    };
    const QColor plain = rowColour(historyRow);

    QMimeData lecture;
    lecture.setText(FolderRules::lectureDragPayload(sidebar.rome->id()));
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
    EXPECT_EQ(rowColour(physicsRow), rowColour(historyRow));

    // A drag without text lights nothing.
    QMimeData files;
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
    QDragEnterEvent folderEnter(sidebar.pointIn(physicsRow, 3), Qt::MoveAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &folderEnter);
    EXPECT_EQ(model.dropTargetFolderID(), std::optional<QUuid>(sidebar.physics->id()));
    QDropEvent folderDrop(sidebar.pointIn(physicsRow, 3), Qt::MoveAction, &folder, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &folderDrop);
    EXPECT_TRUE(folderDrop.isAccepted());
    EXPECT_EQ(sidebar.history->sortOrder(), 0);
    EXPECT_EQ(sidebar.physics->sortOrder(), 1);
}
