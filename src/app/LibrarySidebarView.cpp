/*
 * Builds the library sidebar around LibrarySidebarModel: a header bar with a title, a new-folder
 * button and a delete menu, then a new-folder field row, then a stacked area that shows either the
 * row list or an empty-library placeholder, then a statistics footer. Clicks, the list's current
 * index and context menus become lecture selection, folder toggling and menu commands; folder
 * commands go to SidebarFolderActions. An event filter on the list's viewport starts drags from
 * pressed rows, lights the folder or unfiled row a text drag would land on, and passes drops to
 * the folder actions. Model resets, scrolling and resizing move the inline rename field back over
 * its folder row. showEvent starts the model's work on the first appearance and only re-points the
 * export watcher after that.
 */
#include "app/LibrarySidebarView.h"

#include "app/ExportLocationLookup.h"
#include "app/FolderRules.h"
#include "app/InlineNameEditor.h"
#include "app/LectureThumbnailLoader.h"
#include "app/LibraryDeletion.h"
#include "app/LibrarySidebarDelegate.h"
#include "app/LibraryRowPainter.h"
#include "app/LibrarySidebarModel.h"
#include "app/ProductAddresses.h"
#include "app/SidebarFolderActions.h"
#include "app/SidebarMenuBuilder.h"
#include "app/StatisticsFooterView.h"
#include "export/ExportError.h"
#include "export/ExportManager.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
#include "library/LectureStatus.h"
#include "library/LectureFolder.h"
#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;
using ui::TextStyle;
using ui::TextStyles;
using RowKind = LibrarySidebarModel::RowKind;

namespace {

// The new-folder field: Return commits, Escape cancels, losing focus does neither.
class NewFolderField : public QLineEdit
{
public:
    // A frameless, callout-styled field with a leading accent folder icon, whose accessible name
    // copies its placeholder; placeRowWidgets sets both again, so a language change reaches them
    // too.
    NewFolderField(LibrarySidebarModel& model, QWidget* parent)
        : QLineEdit(parent)
        , m_model(model)
    {
        setFrame(false);
        setObjectName(QStringLiteral("newFolderField"));
        TextStyles::apply(this, TextStyle::callout);
        setPlaceholderText(localized(QStringLiteral("sidebar.folder.name.placeholder")));
        setAccessibleName(placeholderText());
        const QIcon icon = ui::Symbols::icon(QStringLiteral("folder.fill"), KitColors::color(ColorToken::accent), 12);
        addAction(icon, QLineEdit::LeadingPosition);
    }

protected:
    // Return and Enter are never passed to QLineEdit, and neither is Escape, so neither reaches
    // any default button or dialog behaviour; every other key edits the text normally.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // The text is read now, at the key press, so later edits made before the deferred call
            // runs don't change what gets committed.
            const QString draft = text();
            // Deferred to the next event-loop turn so the model's commit, which closes the
            // new-folder row, runs after this key handler has returned; with the model as the
            // timer's context, the call is dropped if the model is destroyed first.
            QTimer::singleShot(0, &m_model, [model = &m_model, draft] { model->commitNewFolder(draft); });
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            // Cancel is deferred the same way as commit; the draft is left in the field, and the
            // header button clears it before the next use.
            QTimer::singleShot(0, &m_model, [model = &m_model] { model->cancelNewFolder(); });
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    LibrarySidebarModel& m_model;
};

} // namespace

// m_folderActions gets the same model and deletion, plus FolderRules' export-manager mover, the
// same mover runLectureMenuItem passes when it moves lectures from the lecture menu.
LibrarySidebarView::LibrarySidebarView(LibrarySidebarModel& model, LibraryDeletion& deletion, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_deletion(deletion)
    , m_folderActions(new SidebarFolderActions(model, deletion, FolderRules::exportManagerMover(), this))
{
    setObjectName(QStringLiteral("librarySidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Top to bottom: header bar, new-folder row, the list/placeholder stack (the only stretching
    // part), and the footer.
    layout->addWidget(makeHeaderBar());

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("libraryList"));
    m_list->setModel(&m_model);
    // Rows show their pictures and export badges as the workers find them.
    auto* delegate = new LibrarySidebarDelegate(m_list);
    // The thumbnail loader and export-location lookup belong to this view, and the delegate only
    // reads from them; each time either reports new results, the whole viewport is repainted.
    auto* thumbnails = new LectureThumbnailLoader(this);
    auto* exportLocations = new ExportLocationLookup(this);
    m_exportLocations = exportLocations;
    delegate->setThumbnailLoader(thumbnails);
    delegate->setExportLocations(exportLocations);
    m_list->setItemDelegate(delegate);
    connect(thumbnails, &LectureThumbnailLoader::thumbnailReady, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(exportLocations, &ExportLocationLookup::locationsChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
    // Each new copy of the lists asks for every lecture's export location again; the direct call
    // right after covers lists the model already holds before any signal arrives.
    connect(&m_model, &LibrarySidebarModel::listsChanged, exportLocations,
            [this, exportLocations] { exportLocations->refresh(m_model.lectures()); });
    exportLocations->refresh(m_model.lectures());
    // A run that ends has written its lecture's export: where it lies is
    // looked up, so the row's badge and export move follow without a restart.
    connect(&m_model, &QAbstractItemModel::dataChanged, exportLocations,
            [this, exportLocations](const QModelIndex& from, const QModelIndex& to) {
                // Example: a dataChanged for rows 3 to 5 where row 4 is a complete lecture with no
                // known location, or with location none, triggers one full refresh and stops
                // scanning, so one signal causes at most one refresh.
                for (int position = from.row(); position <= to.row(); ++position) {
                    const Lecture* lecture = m_model.row(position).lecture;
                    if (!lecture || lecture->status() != LectureStatus::complete)
                        continue;
                    const auto location = exportLocations->location(lecture->id());
                    if (!location || *location == ExportManager::ExportStorageLocation::none) {
                        exportLocations->refresh(m_model.lectures());
                        return;
                    }
                }
            });
    // Cached thumbnails of lectures about to be deleted are dropped by id, so a stale image can't
    // be shown for them.
    connect(&m_deletion, &LibraryDeletion::lecturesDeleting, thumbnails, [thumbnails](const QList<Lecture*>& lectures) {
        for (const Lecture* lecture : lectures)
            thumbnails->forget(lecture->id());
    });
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setUniformItemSizes(false);
    // Rows differ in height (uniform sizes are off), so the list scrolls by pixels rather than by
    // whole rows.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    // Rows are dragged and dropped by the rules of the folder section, not
    // by the list's own moves.
    m_list->viewport()->setAcceptDrops(true);
    m_list->viewport()->installEventFilter(this);
    // The rename field is a child of the viewport placed over its row's rectangle, so it must be
    // placed again whenever the renaming folder changes or the list scrolls.
    connect(&m_model, &LibrarySidebarModel::renamingFolderChanged, this, &LibrarySidebarView::placeRenameEditor);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &LibrarySidebarView::placeRenameEditor);
    m_list->setAccessibleName(localized(QStringLiteral("sidebar.library")));
    m_newFolderHolder = new QWidget(this);
    m_newFolderHolder->setObjectName(QStringLiteral("newFolderRow"));
    m_newFolderHolder->setAutoFillBackground(true);
    // The row's background is the accent at 10% composited over this widget's window colour,
    // giving an opaque colour that autoFillBackground can paint.
    QPalette rowPalette = m_newFolderHolder->palette();
    rowPalette.setColor(QPalette::Window, KitColors::composited(KitColors::color(ColorToken::accent, 0.10),
                                                                palette().color(QPalette::Window)));
    m_newFolderHolder->setPalette(rowPalette);
    auto* newFolderRow = new QHBoxLayout(m_newFolderHolder);
    newFolderRow->setContentsMargins(12, 4, 12, 4);
    newFolderRow->setSpacing(8);
    m_newFolderField = new NewFolderField(m_model, m_newFolderHolder);
    newFolderRow->addWidget(m_newFolderField);
    // Hidden until placeRowWidgets sees the model creating a folder.
    m_newFolderHolder->hide();
    layout->addWidget(m_newFolderHolder);

    m_placeholder = new QWidget(this);
    m_placeholder->setObjectName(QStringLiteral("emptyLibraryPlaceholder"));
    auto* column = new QVBoxLayout(m_placeholder);
    column->setContentsMargins(12, 48, 12, 48);
    column->setSpacing(10);
    m_placeholderTitle = new QLabel(m_placeholder);
    m_placeholderTitle->setAlignment(Qt::AlignCenter);
    m_placeholderTitle->setWordWrap(true);
    TextStyles::apply(m_placeholderTitle, TextStyle::callout);
    KitColors::applyTextColor(m_placeholderTitle, ColorToken::secondary);
    m_placeholderImport = new QPushButton(m_placeholder);
    m_placeholderImport->setObjectName(QStringLiteral("emptyLibraryImportButton"));
    connect(m_placeholderImport, &QPushButton::clicked, this, &LibrarySidebarView::importRequested);
    column->addWidget(m_placeholderTitle);
    column->addWidget(m_placeholderImport, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // The stack holds the list at index 0 and the placeholder at index 1; placeRowWidgets chooses
    // between them.
    m_listStack = new QStackedWidget(this);
    m_listStack->addWidget(m_list);
    m_listStack->addWidget(m_placeholder);
    layout->addWidget(m_listStack, 1);
    layout->addWidget(makeFooter());

    auto* deleteAction = new QAction(m_list);
    // The platform's Delete only: Backspace deletes nothing here.
    deleteAction->setShortcut(QKeySequence(QKeySequence::Delete));
    // WidgetShortcut: Delete triggers only while the list itself has focus, so Delete in other
    // fields of the window doesn't remove a lecture.
    deleteAction->setShortcutContext(Qt::WidgetShortcut);
    connect(deleteAction, &QAction::triggered, this, &LibrarySidebarView::deleteSelectedLecture);
    m_list->addAction(deleteAction);

    connect(m_list, &QListView::clicked, this, &LibrarySidebarView::rowClicked);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QListView::customContextMenuRequested, this, &LibrarySidebarView::showContextMenu);
    // Keyboard moves of the current row select lectures as clicks do; folder headers reached this
    // way are not toggled, and m_settingSelection stops setSelectedLecture's own index change from
    // being reported back as a new selection.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (m_settingSelection || !current.isValid())
            return;
        if (m_model.row(current.row()).kind == RowKind::lecture)
            rowClicked(current);
    });
    // After a reset, row positions are new: the stack and new-folder row are chosen again, the
    // menu button's visibility is checked, and the held lecture is reselected at its new row, or
    // the selection is cleared if it has no row.
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        placeRowWidgets();
        refreshHeader();
        setSelectedLecture(m_selected);
        // The list lays its rows out again before the field finds its row.
        QTimer::singleShot(0, this, &LibrarySidebarView::placeRenameEditor);
    });
    connect(&m_model, &LibrarySidebarModel::statsChanged, this, &LibrarySidebarView::refreshStats);
    connect(&m_model, &LibrarySidebarModel::listsChanged, this, &LibrarySidebarView::refreshStats);
    // When the selected lecture is among those being deleted, a null selection is announced before
    // they go.
    connect(&m_deletion, &LibraryDeletion::lecturesDeleting, this, [this](const QList<Lecture*>& lectures) {
        if (m_selected && lectures.contains(m_selected.data()))
            Q_EMIT lectureSelected(nullptr);
    });
    // The lists may already be loaded, so the initial state is set from the model now, not only on
    // its signals.
    placeRowWidgets();
    refreshHeader();
    refreshStats();
}

// Returns a column holding the bar and a one-pixel grey rule under it. The two menu actions are
// created with empty text; retranslate gives them their labels.
QWidget* LibrarySidebarView::makeHeaderBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("sidebarHeader"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    m_title = new QLabel(bar);
    TextStyles::apply(m_title, TextStyle::headline);
    row->addWidget(m_title);
    row->addStretch(1);

    const QColor secondary = KitColors::color(ColorToken::secondary);
    m_newFolderButton = new QToolButton(bar);
    m_newFolderButton->setObjectName(QStringLiteral("newFolderButton"));
    m_newFolderButton->setAutoRaise(true);
    m_newFolderButton->setIcon(ui::Symbols::icon(QStringLiteral("folder.badge.plus"), secondary, 16));
    // Opens the model's new-folder row, clears any earlier draft, and gives the field focus 50 ms
    // later; the timer is bound to the field, so the focus call is dropped if the field is gone.
    connect(m_newFolderButton, &QToolButton::clicked, this, [this] {
        m_model.beginNewFolder();
        m_newFolderField->clear();
        QTimer::singleShot(50, m_newFolderField, [field = m_newFolderField] { field->setFocus(Qt::OtherFocusReason); });
    });
    row->addWidget(m_newFolderButton);

    m_menuButton = new QToolButton(bar);
    m_menuButton->setObjectName(QStringLiteral("libraryMenuButton"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedWidth(24);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    // The drop-down arrow is hidden and the width is fixed at 24, so the button shows only its
    // icon while still opening the menu on a single click.
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    m_menuButton->setIcon(ui::Symbols::icon(QStringLiteral("ellipsis.circle"), secondary, 16));
    auto* menu = new QMenu(m_menuButton);
    const QColor red = KitColors::color(ColorToken::red);
    m_deleteUnprocessed = menu->addAction(ui::Symbols::icon(QStringLiteral("circle.badge.xmark"), red, 16), QString());
    menu->addSeparator();
    m_deleteAll = menu->addAction(ui::Symbols::icon(QStringLiteral("trash"), red, 16), QString());
    // Both actions pass the model's whole lecture list; LibraryDeletion picks what to delete from
    // it.
    connect(m_deleteUnprocessed, &QAction::triggered, this, [this] { m_deletion.deleteUnprocessedLectures(m_model.lectures()); });
    connect(m_deleteAll, &QAction::triggered, this, [this] { m_deletion.deleteAllLectures(m_model.lectures()); });
    m_menuButton->setMenu(menu);
    row->addWidget(m_menuButton);

    auto* line = new QFrame(bar);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, KitColors::color(ColorToken::grey, 0.4));
    line->setPalette(palette);
    line->setAutoFillBackground(true);
    auto* column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(bar);
    columnLayout->addWidget(line);
    return column;
}

// The footer's community link opens ProductAddresses::community() through the desktop's default
// handler.
QWidget* LibrarySidebarView::makeFooter()
{
    m_footer = new StatisticsFooterView(this);
    connect(m_footer, &StatisticsFooterView::communityRequested, this,
            [] { QDesktopServices::openUrl(QUrl(ProductAddresses::community())); });
    return m_footer;
}

// Hands out the header menu's own two actions, so the text set by retranslate shows wherever else
// they are added.
QList<QAction*> LibrarySidebarView::libraryMenuActions() const
{
    return {m_deleteUnprocessed, m_deleteAll};
}

// Sets every piece of localized text this view owns, then places the row widgets (which set the
// placeholder texts), refreshes the figures and repaints rows so the delegate draws its text
// again.
void LibrarySidebarView::retranslate()
{
    m_title->setText(localized(QStringLiteral("sidebar.library")));
    m_newFolderButton->setToolTip(localized(QStringLiteral("sidebar.new.folder.help")));
    m_newFolderButton->setAccessibleName(m_newFolderButton->toolTip());
    m_menuButton->setAccessibleName(localized(QStringLiteral("sidebar.menu")));
    m_deleteUnprocessed->setText(localized(QStringLiteral("sidebar.menu.delete.unprocessed")));
    m_deleteAll->setText(localized(QStringLiteral("sidebar.menu.delete.all")));
    m_footer->retranslate();
    m_list->setAccessibleName(m_title->text());
    placeRowWidgets();
    refreshStats();
    m_list->viewport()->update();
}

// The delete menu is offered only when there is a lecture or folder to act on.
void LibrarySidebarView::refreshHeader()
{
    m_menuButton->setVisible(!m_model.lectures().isEmpty() || !m_model.folders().isEmpty());
}

// The footer's grid shows only when the library has lectures; the four figures come from the
// model's last computed stats.
void LibrarySidebarView::refreshStats()
{
    const LibraryStats stats = m_model.stats();
    m_footer->setShowsGrid(!m_model.lectures().isEmpty());
    m_footer->setFigures({stats.lectureCount, stats.totalDuration, stats.totalWords, stats.screenshotCount});
}

void LibrarySidebarView::placeRowWidgets()
{
    // The placeholder of an empty library stands in for the list; the
    // new-folder field sits at the list's top, where its row is.
    const bool placeholder = m_model.rowCount() == 1
        && (m_model.row(0).kind == RowKind::emptyPlaceholder || m_model.row(0).kind == RowKind::syncingPlaceholder);
    m_listStack->setCurrentWidget(placeholder ? m_placeholder : m_list);
    m_placeholderTitle->setText(localized(QStringLiteral("sidebar.empty.title")));
    m_placeholderImport->setText(localized(QStringLiteral("sidebar.empty.import")));
    m_newFolderHolder->setVisible(m_model.isCreatingFolder());
    m_newFolderField->setPlaceholderText(localized(QStringLiteral("sidebar.folder.name.placeholder")));
    m_newFolderField->setAccessibleName(m_newFolderField->placeholderText());
}

// A folder header toggles its folder (the model ignores this while that folder is being renamed);
// a lecture row announces itself only if it differs from m_selected; any other row does nothing.
void LibrarySidebarView::rowClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const LibrarySidebarModel::Row& row = m_model.row(index.row());
    if (row.kind == RowKind::folderHeader) {
        m_model.toggleFolder(row.folder->id());
        return;
    }
    // m_selected changes only in setSelectedLecture, so clicking another lecture keeps emitting
    // until that call has happened.
    if (row.kind == RowKind::lecture && row.lecture != m_selected)
        Q_EMIT lectureSelected(row.lecture);
}

// Records the lecture and moves the list's current index to its row with m_settingSelection
// raised, so the currentChanged handler ignores the change; a null lecture or one without a row
// clears the selection.
void LibrarySidebarView::setSelectedLecture(Lecture* lecture)
{
    m_selected = lecture;
    m_settingSelection = true;
    const int position = lecture ? m_model.rowOf(lecture) : -1;
    if (position >= 0)
        m_list->selectionModel()->setCurrentIndex(m_model.index(position), QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clearSelection();
    m_settingSelection = false;
}

// Run by the Delete shortcut; with nothing selected it does nothing.
void LibrarySidebarView::deleteSelectedLecture()
{
    if (m_selected)
        m_deletion.deleteLecture(m_selected.data());
}

// The menu depends on the lecture, the folder list, whether a cloud documents location exists, and
// the lecture's last looked-up export location.
QList<SidebarMenu::Item> LibrarySidebarView::lectureMenu(const Lecture& lecture) const
{
    return SidebarMenu::lectureContextMenu(lecture, m_model.folders(), AppPaths::cloudDocumentsURL().has_value(),
                                           m_exportLocations->location(lecture.id()));
}

void LibrarySidebarView::runLectureMenuItem(Lecture& lecture, const SidebarMenu::Item& item)
{
    using Command = SidebarMenu::Command;
    // The lecture's id is put in drag-payload form, so a menu move goes through the same
    // FolderRules path as a drop.
    const QStringList identifiers{FolderRules::lectureDragPayload(lecture.id())};
    switch (item.command) {
    case Command::moveToFolder:
        FolderRules::moveLectures(identifiers, item.folderID, m_model.lectures(), m_model.folders(),
                                  FolderRules::exportManagerMover());
        break;
    case Command::removeFromFolder:
        FolderRules::moveLectures(identifiers, std::nullopt, m_model.lectures(), m_model.folders(),
                                  FolderRules::exportManagerMover());
        break;
    // The locations are looked up again whether or not the move succeeded, so the badge shows
    // where the export actually is.
    case Command::moveExportStorage:
        // A failed move leaves the export where it was; the menu says nothing.
        try {
            ExportManager::moveExport(lecture, item.storage);
        } catch (const ExportError& error) {
            qWarning("[Vellumark] The export could not be moved: %s", qPrintable(error.localizedDescription()));
        }
        m_exportLocations->refresh(m_model.lectures());
        break;
    case Command::deleteLecture: m_deletion.deleteLecture(&lecture); break;
    // Folder commands never run here; folder rows run them through SidebarFolderActions.
    case Command::none:
    case Command::renameFolder:
    case Command::deleteFolderKeepingLectures:
    case Command::deleteFolderWithContents: break;
    }
}

// Fills the menu for folder headers and lecture rows and returns false for any other row, so no
// empty menu opens. QPointer guards let a choice made after its folder or lecture was destroyed do
// nothing.
bool LibrarySidebarView::fillContextMenu(QMenu& menu, const QModelIndex& index)
{
    if (!index.isValid())
        return false;
    const LibrarySidebarModel::Row& row = m_model.row(index.row());
    if (row.kind == RowKind::folderHeader) {
        QPointer<LectureFolder> folder = row.folder;
        SidebarMenuBuilder::fill(menu, SidebarFolderActions::folderMenu(), [this, folder](const SidebarMenu::Item& item) {
            if (folder)
                m_folderActions->runFolderMenuItem(folder.data(), item);
        });
        return true;
    }
    if (row.kind != RowKind::lecture || !row.lecture)
        return false;
    QPointer<Lecture> lecture = row.lecture;
    SidebarMenuBuilder::fill(menu, lectureMenu(*lecture), [this, lecture](const SidebarMenu::Item& item) {
        if (lecture)
            runLectureMenuItem(*lecture, item);
    });
    return true;
}

// exec blocks until the menu closes; the choice runs through the callback that fillContextMenu
// installed.
void LibrarySidebarView::showContextMenu(const QPoint& position)
{
    QMenu menu(this);
    if (fillContextMenu(menu, m_list->indexAt(position)))
        menu.exec(m_list->viewport()->mapToGlobal(position));
}

// Finds the header row of the folder being renamed; with no rename, or no such row, the field is
// removed.
void LibrarySidebarView::placeRenameEditor()
{
    const std::optional<QUuid> folderID = m_model.renamingFolderID();
    LectureFolder* folder = nullptr;
    int position = -1;
    for (int candidate = 0; folderID && candidate < m_model.rowCount(); ++candidate) {
        const LibrarySidebarModel::Row& row = m_model.row(candidate);
        if (row.kind == RowKind::folderHeader && row.folder->id() == *folderID) {
            folder = row.folder;
            position = candidate;
            break;
        }
    }
    if (!folder) {
        // deleteLater keeps the field alive until control returns to the event loop, so a call
        // made while the field's own committed or cancelled signal is being handled doesn't
        // destroy it mid-emit.
        if (m_renameEditor)
            m_renameEditor->deleteLater();
        m_renameEditor = nullptr;
        return;
    }
    // The folderID property records which folder the field was made for; a field for another
    // folder would show the wrong starting name.
    if (m_renameEditor && m_renameEditor->property("folderID").toUuid() != *folderID) {
        // The rename moved to another folder: a new field with its name.
        m_renameEditor->deleteLater();
        m_renameEditor = nullptr;
    }
    if (!m_renameEditor) {
        m_renameEditor = new InlineNameEditor(folder->name(), m_list->viewport());
        m_renameEditor->setProperty("folderID", *folderID);
        m_renameEditor->setAccessibleName(localized(QStringLiteral("sidebar.folder.rename")));
        TextStyles::apply(m_renameEditor, TextStyle::callout);
        connect(m_renameEditor, &InlineNameEditor::committed, m_folderActions, &SidebarFolderActions::commitRename);
        connect(m_renameEditor, &InlineNameEditor::cancelled, m_folderActions, &SidebarFolderActions::cancelRename);
    }
    // The rectangle is taken from the row's current visual rectangle on every call, so scrolling,
    // resizing and row changes keep the field over the folder's name.
    m_renameEditor->setGeometry(LibraryRowPainter::folderNameRect(m_list->visualRect(m_model.index(position))));
    m_renameEditor->show();
}

// Only folder headers and lecture rows can be dragged; their payloads come from FolderRules so
// drops can tell folders from lectures.
std::optional<QString> LibrarySidebarView::dragPayload(const QModelIndex& index) const
{
    if (!index.isValid())
        return std::nullopt;
    const LibrarySidebarModel::Row& row = m_model.row(index.row());
    if (row.kind == RowKind::folderHeader)
        return FolderRules::folderDragPayload(row.folder->id());
    if (row.kind == RowKind::lecture)
        return FolderRules::lectureDragPayload(row.lecture->id());
    return std::nullopt;
}

// The drag carries its payload as plain text, allows move or copy with move as the default, and
// exec blocks until the drag ends; the QDrag owns the mime data.
void LibrarySidebarView::startDrag(const QString& payload)
{
    auto* data = new QMimeData;
    data->setText(payload);
    auto* drag = new QDrag(m_list->viewport());
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

namespace {

// Returns at most one string: the whole text of the drag, or nothing if it has no text/plain
// format.
QStringList droppedTexts(const QMimeData* data)
{
    // Only plain text is taken, one payload a drag (QMimeData::hasText()
    // would count a file's address as text too).
    if (!data || !data->hasFormat(QStringLiteral("text/plain")))
        return {};
    return {data->text()};
}

} // namespace

// Lights at most one target and returns whether the row under the pointer would take the drag.
// Example: over a lecture row both highlights are cleared and false is returned, so the DragMove
// is ignored; over the unfiled header any non-empty text is taken.
bool LibrarySidebarView::trackDrag(const QPoint& position, const QMimeData* data)
{
    const QStringList texts = droppedTexts(data);
    const QModelIndex index = m_list->indexAt(position);
    const RowKind kind = index.isValid() ? m_model.row(index.row()).kind : RowKind::emptyPlaceholder;
    if (kind == RowKind::folderHeader && SidebarFolderActions::folderRowAccepts(texts)) {
        m_model.setUnfiledDropTargeted(false);
        m_model.setDropTargetFolderID(m_model.row(index.row()).folder->id());
        return true;
    }
    m_model.setDropTargetFolderID(std::nullopt);
    const bool unfiled = kind == RowKind::unfiledHeader && !texts.isEmpty();
    m_model.setUnfiledDropTargeted(unfiled);
    return unfiled;
}

// The highlight is cleared first, whatever happens to the drop. Example: a pointer at y = 130 over
// a folder row whose rectangle starts at 120 passes 10, letting the folder actions decide by where
// in the row it fell.
bool LibrarySidebarView::drop(const QPoint& position, const QMimeData* data)
{
    clearDropTarget();
    const QStringList texts = droppedTexts(data);
    const QModelIndex index = m_list->indexAt(position);
    if (texts.isEmpty() || !index.isValid())
        return false;
    const LibrarySidebarModel::Row& row = m_model.row(index.row());
    if (row.kind == RowKind::unfiledHeader)
        return m_folderActions->handleUnfiledDrop(texts);
    if (row.kind != RowKind::folderHeader)
        return false;
    const double pointY = position.y() - m_list->visualRect(index).top();
    return m_folderActions->handleFolderDrop(texts, pointY, *row.folder);
}

void LibrarySidebarView::clearDropTarget()
{
    m_model.setDropTargetFolderID(std::nullopt);
    m_model.setUnfiledDropTargeted(false);
}

// Handles only the viewport's events; every other object goes to QWidget's filter.
bool LibrarySidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) {
            m_pressPosition = press->position().toPoint();
            // A persistent index becomes invalid if the model resets between press and move, so a
            // drag never starts from a row that has been replaced.
            m_pressedIndex = m_list->indexAt(m_pressPosition);
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* move = static_cast<QMouseEvent*>(event);
        // A drag starts only with the left button held, from a pressed row, after the pointer has
        // moved at least the platform's drag distance (Manhattan length) from the press point.
        if (!(move->buttons() & Qt::LeftButton) || !m_pressedIndex.isValid()
            || (move->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
            break;
        const std::optional<QString> payload = dragPayload(m_pressedIndex);
        // Cleared before the drag starts, so one press gives at most one drag.
        m_pressedIndex = QPersistentModelIndex();
        if (!payload)
            break;
        startDrag(*payload);
        // The move is consumed, so the list doesn't also treat it as a selection drag.
        return true;
    }
    case QEvent::MouseButtonRelease: m_pressedIndex = QPersistentModelIndex(); break;
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        // A text drag is followed over every row; the rows that take it light up.
        if (droppedTexts(enter->mimeData()).isEmpty()) {
            enter->ignore();
            return true;
        }
        trackDrag(enter->position().toPoint(), enter->mimeData());
        enter->acceptProposedAction();
        return true;
    }
    case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        if (trackDrag(move->position().toPoint(), move->mimeData()))
            move->acceptProposedAction();
        else
            move->ignore();
        return true;
    }
    // Leaving the viewport removes any highlight.
    case QEvent::DragLeave: clearDropTarget(); return true;
    case QEvent::Drop: {
        auto* dropEvent = static_cast<QDropEvent*>(event);
        if (drop(dropEvent->position().toPoint(), dropEvent->mimeData()))
            dropEvent->acceptProposedAction();
        else
            dropEvent->ignore();
        return true;
    }
    // Deferred so the list has laid its rows out at the new size before the rename field reads its
    // row's rectangle.
    case QEvent::Resize: QTimer::singleShot(0, this, &LibrarySidebarView::placeRenameEditor); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// The first show sets all text and starts the model's fetch and watchers through handleAppear;
// every later show only re-points the export watcher.
void LibrarySidebarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared) {
        m_model.startExportWatcher();
        return;
    }
    m_appeared = true;
    retranslate();
    m_model.handleAppear();
}

} // namespace vellumark
