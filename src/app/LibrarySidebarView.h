#pragma once

#include "app/SidebarMenu.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vellumark {

class Lecture;
class LibraryDeletion;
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
    // Looks every text up again in the current language.
    void retranslate();

Q_SIGNALS:
    void lectureSelected(vellumark::Lecture* lecture);
    void importRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeaderBar();
    QWidget* makeFooter();
    void placeRowWidgets();
    void refreshStats();
    void refreshHeader();
    void rowClicked(const QModelIndex& index);
    void showContextMenu(const QPoint& position);

    LibrarySidebarModel& m_model;
    LibraryDeletion& m_deletion;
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
