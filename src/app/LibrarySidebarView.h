#pragma once

#include "app/InlineNameEditor.h"
#include "app/SidebarMenu.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMimeData;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vellumark {

class Lecture;
class LectureFolder;
class LibraryDeletion;
class SidebarFolderActions;
class ExportLocationLookup;
class LibrarySidebarModel;
class StatisticsFooterView;

// The library pane at the left of the main window: a header bar with the
// title, the new-folder button and the library menu, the list of folders and
// lectures, and the statistics footer. It draws LibrarySidebarModel and
// forwards the user's choices; the model and the deletion service hold the
// rules.
class LibrarySidebarView : public QWidget
{
    Q_OBJECT

public:
    LibrarySidebarView(LibrarySidebarModel& model, LibraryDeletion& deletion, QWidget* parent = nullptr);

    QListView* list() const { return m_list; }
    QToolButton* newFolderButton() const { return m_newFolderButton; }
    QLineEdit* newFolderField() const { return m_newFolderField; }
    QToolButton* libraryMenuButton() const { return m_menuButton; }
    StatisticsFooterView* footer() const { return m_footer; }
    // Where each lecture's export lies, looked up off the GUI thread.
    ExportLocationLookup* exportLocations() const { return m_exportLocations; }
    // The library menu's items, in order: delete unprocessed, delete all.
    QList<QAction*> libraryMenuActions() const;

    // Shows the lecture as selected (or none) without reporting it back.
    void setSelectedLecture(Lecture* lecture);
    Lecture* selectedLecture() const { return m_selected; }

    // The list's Delete command: deletes the selected lecture, if any.
    void deleteSelectedLecture();
    // The context menu of the lecture's row, and the running of one of its items.
    QList<SidebarMenu::Item> lectureMenu(const Lecture& lecture) const;
    void runLectureMenuItem(Lecture& lecture, const SidebarMenu::Item& item);
    // The context menu of the row at the index, filled with actions that run
    // its items; false for a row without a menu.
    bool fillContextMenu(QMenu& menu, const QModelIndex& index);
    SidebarFolderActions& folderActions() const { return *m_folderActions; }
    // The field of the folder name being edited in place, while it is shown.
    InlineNameEditor* renameEditor() const { return m_renameEditor; }
    // What dragging the row carries: "folder:" and a folder's identifier, or
    // a lecture's identifier; nothing for other rows.
    std::optional<QString> dragPayload(const QModelIndex& index) const;
    // Looks every text up again in the current language.
    void retranslate();

Q_SIGNALS:
    void lectureSelected(vellumark::Lecture* lecture);
    void importRequested();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeHeaderBar();
    QWidget* makeFooter();
    void placeRowWidgets();
    void refreshStats();
    void refreshHeader();
    void rowClicked(const QModelIndex& index);
    void showContextMenu(const QPoint& position);
    void placeRenameEditor();
    void startDrag(const QString& payload);
    // Follows a drag over the list: lights the row that would take the drop.
    bool trackDrag(const QPoint& position, const QMimeData* data);
    bool drop(const QPoint& position, const QMimeData* data);
    void clearDropTarget();

    LibrarySidebarModel& m_model;
    LibraryDeletion& m_deletion;
    SidebarFolderActions* m_folderActions = nullptr;
    QPointer<InlineNameEditor> m_renameEditor;
    QPersistentModelIndex m_pressedIndex;
    QPoint m_pressPosition;
    QPointer<Lecture> m_selected;
    bool m_appeared = false;
    bool m_settingSelection = false;
    QLabel* m_title = nullptr;
    QToolButton* m_newFolderButton = nullptr;
    QToolButton* m_menuButton = nullptr;
    QAction* m_deleteUnprocessed = nullptr;
    QAction* m_deleteAll = nullptr;
    QListView* m_list = nullptr;
    StatisticsFooterView* m_footer = nullptr;
    ExportLocationLookup* m_exportLocations = nullptr;
    QWidget* m_newFolderHolder = nullptr;
    QLineEdit* m_newFolderField = nullptr;
    QStackedWidget* m_listStack = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderTitle = nullptr;
    QPushButton* m_placeholderImport = nullptr;
};

} // namespace vellumark
