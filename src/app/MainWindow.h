#pragma once

#include "import/ImportTab.h"

#include <qcoro/qcorotask.h>

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QSplitter;
class QStackedWidget;
class QToolBar;

namespace vellumark {

class ImportView;
class Lecture;
class LectureDetailView;
class LibraryDeletion;
class LibrarySidebarModel;
class LibrarySidebarView;
class LibraryStore;
class PipelineController;
class PipelineServices;
class ProcessingState;
class SaveFailureBanner;
class SelectionLoader;
class TranscriptPanelView;
class WelcomeView;

// The application's main window: menus, a toolbar, and three panes side by
// side (the library sidebar, the selected lecture's detail or the welcome
// page, and the transcript panel while a lecture is selected). It owns the
// selection; the shown lecture's live state is the pipeline's owner's
// (LectureLiveStates::shown()), which the panes bind to. It opens the import
// sheet (from the toolbar, the sidebar, the welcome page, the menu and the
// "vellumark" address scheme) and runs the launch's maintenance.
//
// A change of the interface language looks every text up again in place;
// the panes, the selection and a running pipeline stay as they are.
//
// While the library's changes cannot be saved a banner above the panes says
// why. Closing the window stores the edits it holds and saves the library;
// when that save fails the window stays and asks whether to try again or
// quit without the changes.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    enum class LaunchMaintenance { run, skip };
    enum class StartupSplash { show, skip };

    struct Hooks
    {
        // The pipeline of the detail pane and its services, both outliving
        // the window; without them the window makes its own over the
        // application's services.
        PipelineController* pipeline = nullptr;
        PipelineServices* pipelineServices = nullptr;
        // Stops the lecture's run when it has one and ends when it has ended;
        // without one the window's pipeline is asked.
        std::function<QCoro::Task<void>(Lecture&)> abortRunAndWait;
        // Removes a lecture's export folder in one place inside the export
        // root (see LibraryDeletion::Hooks).
        std::function<void(const Lecture&, const std::optional<QString>& folderName)> deleteExport;
        // The application's downloads folder.
        QString downloadsFolder;
        StartupSplash startupSplash = StartupSplash::show;
    };

    explicit MainWindow(LibraryStore& library, LaunchMaintenance maintenance = LaunchMaintenance::run,
                        QWidget* parent = nullptr);
    MainWindow(LibraryStore& library, LaunchMaintenance maintenance, Hooks hooks, QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr const char* frameSettingsKey = "VellumarkMain";
    static constexpr const char* splitSettingsKey = "VellumarkMainSplit";

    Lecture* selectedLecture() const;
    void setSelectedLecture(Lecture* lecture);

    // The shown lecture's live state.
    ProcessingState& processingState() const;
    SelectionLoader& selectionLoader() const { return *m_selectionLoader; }
    LibrarySidebarModel& sidebarModel() const { return *m_sidebarModel; }
    LibrarySidebarView* sidebar() const { return m_sidebar; }
    LibraryDeletion& deletion() const { return *m_deletion; }
    TranscriptPanelView* panel() const { return m_panel; }
    LectureDetailView* detailView() const { return m_detail; }
    PipelineController& pipeline() const { return *m_pipeline; }
    WelcomeView* welcomeView() const { return m_welcome; }
    QSplitter* splitter() const { return m_splitter; }
    ImportView* importSheet() const;
    QToolBar* toolbar() const { return m_toolbar; }
    SaveFailureBanner* saveFailureBanner() const { return m_saveFailureBanner; }
    // The user chose to close the window although the library's last save failed.
    bool quitWithoutSavingChosen() const { return m_quitWithoutSaving; }

    ImportTab importTab() const { return m_importTab; }
    std::optional<QString> pendingImportURL() const { return m_pendingImportURL; }
    bool isSplashVisible() const { return m_splashVisible; }

    // The menu bar's items by their English key, as built.
    QAction* menuAction(const QString& key) const;

    // Opens the import sheet on the current tab (with a pending address).
    void showImportSheet();
    // An address handed over by the "vellumark" scheme: the import sheet
    // opens on the address tab with it. Nothing downloads by itself.
    void handlePendingImportURL(const std::optional<QString>& address);
    // The end of the start-up splash: it fades out (0.45 s) and goes 0.5 s
    // later, when the toolbar's items appear; 0.3 s after that the welcome
    // sheet is asked for unless the user turned it off.
    void dismissSplash();
    // De-duplication, ffmpeg and the daily tool checks.
    QCoro::Task<void> runLaunchMaintenance();
    // The library changed outside this process (no source on this platform).
    void handleRemoteStoreChange();
    void retranslate();

Q_SIGNALS:
    void selectedLectureChanged(vellumark::Lecture* lecture);
    // Each opens its window (settings, welcome sheet, About panel); the
    // update check is served by the application's updater.
    void settingsRequested();
    void welcomeSheetRequested();
    void aboutRequested();
    void checkForUpdatesRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    void buildPanes();
    void refreshPanes();
    void saveGeometry();
    void finishSplash();
    void showWelcomeSheet();
    void restoreGeometry();
    // Asks what to do about a save that failed as the window closes.
    void askAboutFailedSave(const QString& reason);
    QAction* addMenuAction(QMenu* menu, const QString& key, const std::function<void()>& action,
                           const QKeySequence& shortcut = {});

    LibraryStore& m_library;
    LaunchMaintenance m_maintenance;
    std::unique_ptr<PipelineServices> m_ownedServices;
    PipelineServices* m_services;
    PipelineController* m_pipeline;
    SelectionLoader* m_selectionLoader;
    LibrarySidebarModel* m_sidebarModel;
    LibraryDeletion* m_deletion;
    QPointer<Lecture> m_selected;
    QPointer<Lecture> m_reprocessLecture;
    ImportTab m_importTab = ImportTab::file;
    std::optional<QString> m_pendingImportURL;
    bool m_splashVisible = true;
    bool m_appeared = false;
    QPointer<ImportView> m_importSheet;
    QPointer<QWidget> m_splash;
    QPointer<QWidget> m_welcomeSheet;
    bool m_splashDismissing = false;
    bool m_quitWithoutSaving = false;
    bool m_askingAboutFailedSave = false;

    QToolBar* m_toolbar = nullptr;
    QAction* m_importToolbarAction = nullptr;
    QAction* m_settingsToolbarAction = nullptr;
    QSplitter* m_splitter = nullptr;
    SaveFailureBanner* m_saveFailureBanner = nullptr;
    LibrarySidebarView* m_sidebar = nullptr;
    QStackedWidget* m_detailStack = nullptr;
    WelcomeView* m_welcome = nullptr;
    LectureDetailView* m_detail = nullptr;
    TranscriptPanelView* m_panel = nullptr;
    QList<QPair<QAction*, QString>> m_menuActions;
    QList<QPair<QMenu*, QString>> m_menus;
};

} // namespace vellumark
