/*
 * Builds the main window: its menus, a toolbar, a save-failure banner above a three-pane splitter
 * of library sidebar, detail stack (welcome page or lecture detail) and transcript panel. It
 * creates or takes the pipeline services and controller, the selection loader, sidebar model and
 * deletion service, and wires their signals so that selection changes go through
 * setSelectedLecture, which informs the sidebar, loader, detail view and panes. It also runs the
 * startup splash, launch maintenance on first show and pending import addresses, and saves and
 * restores geometry. A close is refused while the library cannot be saved, unless the user chooses
 * to quit without saving.
 */
#include "app/MainWindow.h"

#include "app/AppURLHandler.h"
#include "app/FeedbackMail.h"
#include "app/LibraryDeletion.h"
#include "app/LibraryReconciler.h"
#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/ProductAddresses.h"
#include "app/SaveFailureBanner.h"
#include "app/SelectionLoader.h"
#include "app/ToolUpdateSchedule.h"
#include "app/WelcomeView.h"
#include "consolidation/ConsolidationService.h"
#include "detail/LectureDetailView.h"
#include "detail/LecturePipelineServices.h"
#include "detail/PipelineController.h"
#include "export/ExportManager.h"
#include "import/ImportView.h"
#include "import/URLDownloadService.h"
#include "library/DeduplicationService.h"
#include "library/LectureLiveStates.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "library/NotificationCenter.h"
#include "library/ProcessingState.h"
#include "library/StoredSettings.h"
#include "panel/TranscriptPanelView.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "settings/SettingsView.h"
#include "settings/SplashView.h"
#include "settings/SplashWindowController.h"
#include "settings/WelcomeSheet.h"
#include "settings/WelcomeSheetModel.h"
#include "transcription/WhisperModelManager.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Animations.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

namespace {

// Widths in pixels. For the 1100-pixel default window, the splitter starts at 220, 1100 - 220 -
// 410 = 470 and 410.
constexpr int sidebarMinimumWidth = 180;
constexpr int sidebarIdealWidth = 220;
constexpr int sidebarMaximumWidth = 280;
constexpr int panelMinimumWidth = 360;
constexpr int panelIdealWidth = 410;
constexpr int panelMaximumWidth = 500;

// Hooks for normal use: export folders are deleted through ExportManager and downloads go to the
// shared download service's folder. Hooks left empty are filled in by the constructor and
// deletionHooks.
MainWindow::Hooks defaultHooks()
{
    MainWindow::Hooks hooks;
    hooks.deleteExport = [](const Lecture& lecture, const std::optional<QString>& folderName) {
        ExportManager::deleteExportFolder(lecture, folderName);
    };
    hooks.downloadsFolder = URLDownloadService::shared().downloadsFolder();
    return hooks;
}

// The window owns a LecturePipelineServices only when none was injected; otherwise it returns
// nullptr and m_ownedServices stays empty.
std::unique_ptr<PipelineServices> ownServices(const MainWindow::Hooks& hooks)
{
    if (hooks.pipelineServices)
        return nullptr;
    return std::make_unique<LecturePipelineServices>(WhisperModelManager::shared(), ScreenshotCaptureService::shared(),
                                                     ConsolidationService::shared());
}

// Stops the lecture's run, whichever it is, and waits until no run of it is
// active.
QCoro::Task<void> abortRunAndWait(QPointer<PipelineController> pipeline, QPointer<Lecture> lecture)
{
    // Returns at once when either object is gone or the lecture has no active run.
    if (!pipeline || !lecture || !pipeline->isActive(lecture->id()))
        co_return;
    // The id is copied before the abort so the wait below does not need the lecture object.
    const QUuid lectureID = lecture->id();
    pipeline->abortProcessing(*lecture, PipelineController::AbortReach::everyRun);
    // Re-checked after every runFinished, since that signal may belong to another lecture or to
    // one of several runs of this one. The loop also ends if the pipeline is destroyed.
    while (pipeline && pipeline->isActive(lectureID)) {
        auto finished = qCoro(pipeline.data(), &PipelineController::runFinished);
        co_await finished;
    }
}

LibraryDeletion::Hooks deletionHooks(const MainWindow::Hooks& hooks, PipelineController* pipeline)
{
    // Injected hooks pass through unchanged; only a missing abortRunAndWait gets the
    // pipeline-based default.
    LibraryDeletion::Hooks deletion{hooks.downloadsFolder, hooks.abortRunAndWait, hooks.deleteExport};
    if (!deletion.abortRunAndWait) {
        // A guarded pointer, so a call made after the pipeline is gone returns at once instead of
        // touching it.
        QPointer<PipelineController> guarded(pipeline);
        deletion.abortRunAndWait = [guarded](Lecture& lecture) { return abortRunAndWait(guarded, &lecture); };
    }
    return deletion;
}

} // namespace

MainWindow::MainWindow(LibraryStore& library, LaunchMaintenance maintenance, QWidget* parent)
    : MainWindow(library, maintenance, defaultHooks(), parent)
{
}

// These initializers read one another: owned services, then services, then pipeline, then loader
// and deletion. They work only while the members are declared in this same order.
MainWindow::MainWindow(LibraryStore& library, LaunchMaintenance maintenance, Hooks hooks, QWidget* parent)
    : QMainWindow(parent)
    , m_library(library)
    , m_maintenance(maintenance)
    , m_ownedServices(ownServices(hooks))
    , m_services(hooks.pipelineServices ? hooks.pipelineServices : m_ownedServices.get())
    , m_pipeline(hooks.pipeline ? hooks.pipeline : new PipelineController(*m_services, this))
    , m_selectionLoader(new SelectionLoader(m_pipeline->states().shown(), this))
    , m_sidebarModel(new LibrarySidebarModel(library, this))
    , m_deletion(new LibraryDeletion(library, deletionHooks(hooks, m_pipeline), this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Vellumark"));
    resize(1100, 720);
    // buildPanes must come before restoreGeometry, which restores the splitter that buildPanes
    // creates.
    buildMenus();
    buildToolbar();
    buildPanes();
    restoreGeometry();

    // The saved screenshots of a selected lecture, read on a worker; a folder
    // that cannot be listed gives none.
    const ScreenshotCaptureService* capture = &ScreenshotCaptureService::shared();
    // Any exception from reading screenshots becomes an empty list, so the loader always receives
    // a list.
    m_selectionLoader->setScreenshotLoader([capture](const QUuid& lectureID) {
        try {
            return capture->loadScreenshots(lectureID);
        } catch (...) {
            return QList<CapturedScreenshot>{};
        }
    });
    // The selection shows the lecture's live state: a lecture with a run
    // shows the run's instead of its record's.
    QPointer<PipelineController> pipeline(m_pipeline);
    QPointer<LectureLiveStates> states(&m_pipeline->states());
    m_selectionLoader->setSessionStart([states](const QUuid& lectureID) { return states && states->show(lectureID); });
    m_selectionLoader->setLiveStates(&m_pipeline->states());
    // The sidebar model keeps the reconciliation's triggers; lectures the
    // pipeline is running are left as they are.
    auto* reconciler = new LibraryReconciler(
        &library, [pipeline](const QUuid& lectureID) { return pipeline && pipeline->isActive(lectureID); }, this,
        LibraryReconciler::Triggers::caller);
    // The reconciler is parented to the window, so the handler's raw pointer stays valid as long
    // as the window lives.
    m_sidebarModel->setReconcileHandler([reconciler] { reconciler->reconcileWithExportFolders(); });
    // A re-run asked for from the import sheet fills the state once it starts.
    connect(m_pipeline, &PipelineController::runStarted, this, [this](const QUuid& lectureID) {
        // Only the start of the run for the lecture that asked for a re-run clears the pending
        // flag.
        if (m_reprocessLecture && m_reprocessLecture->id() == lectureID)
            m_selectionLoader->setReprocessPending(false);
    });
    // A run that makes the selected lecture's transcript anew takes its state
    // from a load still under way.
    connect(m_pipeline, &PipelineController::liveTranscriptCleared, this, [this](const QUuid& lectureID) {
        if (m_selected && m_selected->id() == lectureID)
            m_selectionLoader->followLiveRun();
    });
    connect(m_selectionLoader, &SelectionLoader::selectionChanged, this, [this](Lecture* lecture, int sessionID) {
        // A new selection first clears the undecodable-field marks; selectionApplied and
        // annotationsReloaded then set the ones actually found.
        m_panel->setSelection(lecture, sessionID);
        m_panel->setUndecodableFields({});
    });
    connect(m_selectionLoader, &SelectionLoader::selectionApplied, this,
            [this](const QUuid&, int, const QSet<LectureField>& fields) { m_panel->setUndecodableFields(fields); });
    connect(m_selectionLoader, &SelectionLoader::annotationsReloaded, this,
            [this](const QUuid&, const QSet<LectureField>& fields) { m_panel->setUndecodableFields(fields); });
    connect(m_sidebar, &LibrarySidebarView::lectureSelected, this, &MainWindow::setSelectedLecture);
    connect(m_sidebar, &LibrarySidebarView::importRequested, this, &MainWindow::showImportSheet);
    connect(m_welcome, &WelcomeView::importRequested, this, [this](ImportTab tab) {
        m_importTab = tab;
        showImportSheet();
    });
    // A video dropped on the welcome page becomes a lecture of its own, selected.
    connect(m_welcome, &WelcomeView::videoDropped, this, [this](const WelcomeDrop::DroppedVideo& video) {
        // The dropped file becomes a new record: inserted into the store, then the model is
        // refetched so the sidebar has its row before it is selected.
        auto* lecture = new Lecture(video.title, video.filePath, std::nullopt);
        m_library.insert(lecture);
        m_sidebarModel->fetchData();
        setSelectedLecture(lecture);
    });
    connect(&AppURLHandler::shared(), &AppURLHandler::pendingImportURLChanged, this,
            &MainWindow::handlePendingImportURL);
    // The File menu's New Transcription command posts the import notification too, so both routes
    // open the sheet on the file tab.
    connect(&NotificationCenter::shared(), &NotificationCenter::posted, this, [this](const QString& name) {
        if (name == QLatin1String(ExportManager::showImportSheetNotification)) {
            m_importTab = ImportTab::file;
            showImportSheet();
        } else if (name == QLatin1String(ExportManager::showWelcomeSheetNotification)) {
            Q_EMIT welcomeSheetRequested();
        }
    });
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &MainWindow::retranslate);
    // Records deleted while selected: the selection ends before they go.
    connect(&library, &LibraryStore::lecturesChanged, this, [this] {
        if (m_selected && m_selected->isDeleted())
            setSelectedLecture(nullptr);
    });
    connect(this, &MainWindow::settingsRequested, this, [] { SettingsView::show(); });
    connect(this, &MainWindow::aboutRequested, this, [] { SplashWindowController::show(); });
    connect(this, &MainWindow::welcomeSheetRequested, this, &MainWindow::showWelcomeSheet);
    // Only when the hooks ask for it. The splash covers the window's whole rect and is raised
    // above the other children.
    if (hooks.startupSplash == StartupSplash::show) {
        m_splash = new SplashView(SplashView::Mode::startup, [this] { dismissSplash(); },
                                  QStringLiteral("Initializing…"), 1.0, this);
        m_splash->setObjectName(QStringLiteral("startupSplash"));
        m_splash->setGeometry(rect());
        m_splash->raise();
    }
    // Widgets are built with empty texts, and this first retranslate fills them all in.
    // refreshPanes then sets the starting visibility of panes and toolbar actions.
    retranslate();
    refreshPanes();
}

MainWindow::~MainWindow()
{
    // Annotations edited while the shown lecture's lists are still read are
    // stored before the window goes.
    m_selectionLoader->finishAnnotationRead();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The splash lies over everything, the menu and toolbar included.
    if (m_splash)
        m_splash->setGeometry(rect());
}

void MainWindow::showWelcomeSheet()
{
    // Only one welcome sheet at a time: an open one is raised rather than a second one being
    // created.
    if (m_welcomeSheet) {
        m_welcomeSheet->raise();
        return;
    }
    auto* sheet = new WelcomeSheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    m_welcomeSheet = sheet;
    sheet->show();
}

// Items are created with empty text and their untranslated key is recorded. retranslate uses the
// key to set the localized text, and menuAction uses it for lookup.
QAction* MainWindow::addMenuAction(QMenu* menu, const QString& key, const std::function<void()>& action,
                                   const QKeySequence& shortcut)
{
    QAction* item = menu->addAction(QString());
    item->setShortcut(shortcut);
    connect(item, &QAction::triggered, this, action);
    m_menuActions.append({item, key});
    return item;
}

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QString());
    m_menus.append({file, QStringLiteral("File")});
    // Posts the notification rather than calling showImportSheet directly, so the notification
    // handler first switches the sheet to the file tab.
    addMenuAction(file, QStringLiteral("New Transcription…"),
                  [] { NotificationCenter::shared().post(QLatin1String(ExportManager::showImportSheetNotification)); },
                  QKeySequence(Qt::CTRL | Qt::Key_N));
    file->addSeparator();
    addMenuAction(file, QStringLiteral("Show Welcome Screen…"), [] { WelcomeSheetModel::showWelcomeScreen(); });
    addMenuAction(file, QStringLiteral("Settings…"), [this] { Q_EMIT settingsRequested(); },
                  QKeySequence(Qt::CTRL | Qt::Key_Comma));
    file->addSeparator();
    QAction* quit = addMenuAction(file, QStringLiteral("Quit Vellumark"), [] { QApplication::closeAllWindows(); },
                                  QKeySequence::Quit);
    // QuitRole lets Qt move the item to the platform's application menu where one exists.
    quit->setMenuRole(QAction::QuitRole);

    QMenu* help = menuBar()->addMenu(QString());
    m_menus.append({help, QStringLiteral("Help")});
    // Returns a separate closure per address, each holding its own copy of the address.
    const auto open = [](const QString& address) { return [address] { QDesktopServices::openUrl(QUrl(address)); }; };
    addMenuAction(help, QStringLiteral("Vellumark Help"), open(ProductAddresses::documentation()));
    addMenuAction(help, QStringLiteral("What's New in Vellumark"), open(ProductAddresses::news()));
    help->addSeparator();
    addMenuAction(help, QStringLiteral("Join the Community on Discord"), open(ProductAddresses::community()));
    addMenuAction(help, QStringLiteral("Send Feedback…"), [] {
        // The mail address is built from collected details with the application version; an
        // invalid URL opens nothing.
        const QUrl address = FeedbackMail::address(
            FeedbackMail::collect(QApplication::applicationVersion(), QString()));
        if (address.isValid())
            QDesktopServices::openUrl(address);
    });
    help->addSeparator();
    addMenuAction(help, QStringLiteral("About Vellumark"), [this] { Q_EMIT aboutRequested(); });
    addMenuAction(help, QStringLiteral("Check for Updates…"), [this] { Q_EMIT checkForUpdatesRequested(); });
}

// Linear search by untranslated key; an unknown key gives nullptr.
QAction* MainWindow::menuAction(const QString& key) const
{
    for (const auto& [action, actionKey] : m_menuActions) {
        if (actionKey == key)
            return action;
    }
    return nullptr;
}

void MainWindow::buildToolbar()
{
    m_toolbar = addToolBar(QString());
    m_toolbar->setObjectName(QStringLiteral("mainToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // The toolbar cannot be hidden, moved or floated by the user: its toggle action is disabled
    // and its context menu suppressed.
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // The expanding spacer pushes the import and settings actions to the right end.
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    const QColor tint = KitColors::color(ColorToken::primary);
    m_importToolbarAction = m_toolbar->addAction(ui::Symbols::icon(QStringLiteral("plus"), tint, 16), QString());
    m_importToolbarAction->setObjectName(QStringLiteral("importToolbarAction"));
    connect(m_importToolbarAction, &QAction::triggered, this, &MainWindow::showImportSheet);
    m_settingsToolbarAction = m_toolbar->addAction(ui::Symbols::icon(QStringLiteral("gearshape"), tint, 16), QString());
    m_settingsToolbarAction->setObjectName(QStringLiteral("settingsToolbarAction"));
    connect(m_settingsToolbarAction, &QAction::triggered, this, &MainWindow::settingsRequested);
}

void MainWindow::buildPanes()
{
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("mainSplit"));
    m_splitter->setChildrenCollapsible(false);

    m_sidebar = new LibrarySidebarView(*m_sidebarModel, *m_deletion, m_splitter);
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_sidebar->setMaximumWidth(sidebarMaximumWidth);

    m_detailStack = new QStackedWidget(m_splitter);
    m_detailStack->setObjectName(QStringLiteral("detailPane"));
    m_welcome = new WelcomeView(m_detailStack);
    m_detailStack->addWidget(m_welcome);
    // The detail view writes the player's time, which the panel follows.
    m_detail = new LectureDetailView(*m_pipeline, *m_services, m_detailStack);
    m_detail->setObjectName(QStringLiteral("lectureDetail"));
    m_detail->setDownloadService(&URLDownloadService::shared());
    // The panel shows the application's consolidation and speech models,
    // which the Settings window changes, whoever made the pipeline's services.
    m_detail->setConsolidationService(&ConsolidationService::shared());
    m_detail->setModelManager(&WhisperModelManager::shared());
    connect(m_detail, &LectureDetailView::settingsRequested, this, &MainWindow::settingsRequested);
    m_detailStack->addWidget(m_detail);

    m_panel = new TranscriptPanelView(&m_pipeline->states().shown(), m_splitter);
    m_panel->setMinimumWidth(panelMinimumWidth);
    m_panel->setMaximumWidth(panelMaximumWidth);

    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detailStack);
    m_splitter->addWidget(m_panel);
    // Only the middle detail pane takes extra width when the window grows; the side panes keep
    // their sizes within their limits.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    m_splitter->setSizes({sidebarIdealWidth, 1100 - sidebarIdealWidth - panelIdealWidth, panelIdealWidth});

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The banner sits above the splitter without stretch, so the splitter gets all the remaining
    // height.
    m_saveFailureBanner = new SaveFailureBanner(m_library, central);
    layout->addWidget(m_saveFailureBanner);
    layout->addWidget(m_splitter, 1);
    setCentralWidget(central);
}

void MainWindow::refreshPanes()
{
    // With no selection, the welcome page shows and the transcript panel is hidden.
    const bool hasSelection = m_selected;
    m_detailStack->setCurrentWidget(hasSelection ? static_cast<QWidget*>(m_detail) : m_welcome);
    m_panel->setVisible(hasSelection);
    m_toolbar->setVisible(true);
    // The import and settings actions stay hidden while the splash is up.
    m_importToolbarAction->setVisible(!m_splashVisible);
    m_settingsToolbarAction->setVisible(!m_splashVisible);
}

ImportView* MainWindow::importSheet() const
{
    return m_importSheet;
}

ProcessingState& MainWindow::processingState() const
{
    return m_pipeline->states().shown();
}

Lecture* MainWindow::selectedLecture() const
{
    return m_selected;
}

void MainWindow::setSelectedLecture(Lecture* lecture)
{
    // Selecting the lecture already shown does nothing, so the loader and detail view are not
    // reloaded.
    if (lecture == m_selected)
        return;
    m_selected = lecture;
    // A pending re-run belongs to the lecture it was asked for.
    if (m_selectionLoader->reprocessPending() && lecture != m_reprocessLecture)
        m_selectionLoader->setReprocessPending(false);
    // The sidebar's setter does not emit lectureSelected back, so this does not loop through the
    // connection made in the constructor.
    m_sidebar->setSelectedLecture(lecture);
    m_selectionLoader->loadSelectedLecture(lecture);
    m_detail->setLecture(lecture);
    // A pending re-run is requested only after the detail view has been given the lecture.
    if (lecture && m_selectionLoader->reprocessPending())
        m_detail->requestReprocess();
    refreshPanes();
    Q_EMIT selectedLectureChanged(lecture);
}

void MainWindow::showImportSheet()
{
    // A sheet already open is brought forward instead of opening a second one.
    if (m_importSheet) {
        m_importSheet->raise();
        m_importSheet->activateWindow();
        return;
    }
    ImportSheetModel::Presentation presentation;
    presentation.selectedTab = m_importTab;
    presentation.initialURL = m_pendingImportURL;
    presentation.onImport = [this](Lecture* lecture) { setSelectedLecture(lecture); };
    presentation.onReprocess = [this](Lecture* lecture) {
        // When the lecture is already selected, the re-run is requested directly, because
        // setSelectedLecture would return early for the same lecture.
        m_reprocessLecture = lecture;
        m_selectionLoader->setReprocessPending(true);
        if (lecture && lecture == m_selected)
            m_detail->requestReprocess();
        else
            setSelectedLecture(lecture);
    };
    m_importSheet = ImportView::presentSheet(this, m_library, presentation);
    followLanguage(m_importSheet, [sheet = m_importSheet.data()] {
        // The title is the localized menu text with U+2026 (the ellipsis) removed and trimmed:
        // "New Transcription…" becomes "New Transcription".
        sheet->setWindowTitle(localized(QStringLiteral("New Transcription…")).remove(QChar(0x2026)).trimmed());
    });
    connect(m_importSheet, &ImportView::selectedTabChanged, this, [this](ImportTab tab) { m_importTab = tab; });
    // The pending address belongs to one showing of the sheet, so the next opening starts without
    // it.
    connect(m_importSheet, &QDialog::finished, this, [this] { m_pendingImportURL.reset(); });
}

void MainWindow::handlePendingImportURL(const std::optional<QString>& address)
{
    // An empty value does nothing, so the reset made below cannot start another import.
    if (!address)
        return;
    m_pendingImportURL = address;
    m_importTab = ImportTab::url;
    // Cleared at the handler, so the showEvent check and later signals do not handle the same
    // address twice.
    AppURLHandler::shared().setPendingImportURL(std::nullopt);
    if (m_importSheet) {
        // A sheet already open takes the address on its address tab.
        m_importSheet->model().setSelectedTab(ImportTab::url);
        m_importSheet->model().setUrlText(*address);
        m_importSheet->raise();
        return;
    }
    showImportSheet();
}

void MainWindow::dismissSplash()
{
    // Repeated dismissals, whether during the fade or after the splash has gone, are ignored.
    if (!m_splashVisible || m_splashDismissing)
        return;
    m_splashDismissing = true;
    if (m_splash && ui::Animations::enabled()) {
        auto* effect = new QGraphicsOpacityEffect(m_splash);
        m_splash->setGraphicsEffect(effect);
        auto* fade = new QVariantAnimation(effect);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        connect(fade, &QVariantAnimation::valueChanged, effect,
                [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
        ui::Animations::run(fade, 450, true);
        // Finishing at 500 ms comes after the 450 ms fade, so the splash is removed only once it
        // is fully transparent.
        QTimer::singleShot(500, this, &MainWindow::finishSplash);
    } else {
        finishSplash();
    }
}

void MainWindow::finishSplash()
{
    m_splashVisible = false;
    if (m_splash)
        m_splash->deleteLater();
    refreshPanes();
    // After the splash, the welcome sheet is asked for only if the model wants it at startup; with
    // animations on it waits 300 ms.
    if (!WelcomeSheetModel::shouldShowAtStartup())
        return;
    if (ui::Animations::enabled())
        QTimer::singleShot(300, this, [this] { Q_EMIT welcomeSheetRequested(); });
    else
        Q_EMIT welcomeSheetRequested();
}

QCoro::Task<void> MainWindow::runLaunchMaintenance()
{
    // The window may be destroyed during an await; self is checked after each one before this
    // object is touched.
    QPointer<MainWindow> self(this);
    DeduplicationService::deduplicate(m_library);
    URLDownloadService& downloader = URLDownloadService::shared();
    co_await downloader.ensureFFmpeg();
    if (!self)
        co_return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool ytDlpDue = ToolUpdateSchedule::isDue(downloader.lastUpdateCheck(), now);
    // An ffmpeg update check is considered only when an ffmpeg path is known.
    const bool ffmpegDue = URLDownloadService::ffmpegPath().has_value()
        && ToolUpdateSchedule::isDue(downloader.ffmpegLastUpdateCheck(), now);
    if (ytDlpDue && ffmpegDue) {
        // Both tasks are started before either is awaited, so the two update checks overlap.
        QCoro::Task<> ytDlp = downloader.checkForUpdates();
        QCoro::Task<> ffmpeg = downloader.checkFFmpegUpdates();
        co_await std::move(ytDlp);
        co_await std::move(ffmpeg);
    } else if (ytDlpDue) {
        co_await downloader.checkForUpdates();
    } else if (ffmpegDue) {
        co_await downloader.checkFFmpegUpdates();
    }
}

void MainWindow::handleRemoteStoreChange()
{
    // A selection whose record is deleted or no longer in the store ends before de-duplication
    // runs.
    if (m_selected && (m_selected->isDeleted() || !m_library.lecture(m_selected->id())))
        setSelectedLecture(nullptr);
    DeduplicationService::deduplicate(m_library);
    // De-duplication may have removed the selected record as well.
    if (m_selected && m_selected->isDeleted())
        setSelectedLecture(nullptr);
    // Annotations are reread for the current selection, which may now be none.
    m_selectionLoader->reloadAnnotations();
    m_sidebarModel->handleRemoteStoreChange();
}

void MainWindow::retranslate()
{
    for (const auto& [menu, key] : std::as_const(m_menus))
        menu->setTitle(localized(key));
    for (const auto& [action, key] : std::as_const(m_menuActions))
        action->setText(localized(key));
    m_importToolbarAction->setText(localized(QStringLiteral("toolbar.import.help")));
    m_importToolbarAction->setToolTip(m_importToolbarAction->text());
    m_settingsToolbarAction->setText(localized(QStringLiteral("toolbar.settings.help")));
    m_settingsToolbarAction->setToolTip(m_settingsToolbarAction->text());
    m_sidebar->retranslate();
    m_welcome->retranslate();
    m_saveFailureBanner->retranslate();
}

void MainWindow::restoreGeometry()
{
    const StoredSettings& settings = StoredSettings::shared();
    // An empty value means nothing was stored yet, so the size set in the constructor and the
    // splitter's starting sizes stay.
    const QByteArray frame = settings.value(QLatin1String(frameSettingsKey)).toByteArray();
    if (!frame.isEmpty())
        QMainWindow::restoreGeometry(frame);
    const QByteArray split = settings.value(QLatin1String(splitSettingsKey)).toByteArray();
    if (!split.isEmpty())
        m_splitter->restoreState(split);
}

void MainWindow::saveGeometry()
{
    StoredSettings& settings = StoredSettings::shared();
    settings.setValue(QLatin1String(frameSettingsKey), QMainWindow::saveGeometry());
    settings.setValue(QLatin1String(splitSettingsKey), m_splitter->saveState());
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Maintenance and the pending-address check run on the first show only.
    if (m_appeared)
        return;
    m_appeared = true;
    if (m_maintenance == LaunchMaintenance::run)
        runLaunchMaintenance();
    // An address that arrived before the window existed.
    handlePendingImportURL(AppURLHandler::shared().pendingImportURL());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    saveGeometry();
    // Edits held while the shown lecture's lists are read join the save.
    m_selectionLoader->finishAnnotationRead();
    QString reason;
    // With quit-without-saving chosen, the save is skipped. Otherwise a failed save cancels the
    // close and asks the user what to do.
    if (m_quitWithoutSaving || m_library.save(&reason)) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    askAboutFailedSave(reason);
}

void MainWindow::askAboutFailedSave(const QString& reason)
{
    // Only one alert at a time; further close attempts while it is open are ignored.
    if (m_askingAboutFailedSave)
        return;
    m_askingAboutFailedSave = true;
    // Choice values follow the button order below: 0 is try again, 1 is quit, 2 is cancel.
    enum Choice { tryAgain, quitWithoutSaving, cancel };
    const ui::Alert alert = followingLanguage([reason] {
        ui::Alert texts;
        texts.severity = ui::Alert::Severity::critical;
        texts.title = localized(QStringLiteral("library.save.failed.title"));
        texts.message = localized(QStringLiteral("library.save.failed.reason")).arg(reason) + QStringLiteral("\n\n")
                        + localized(QStringLiteral("library.save.failed.quit.message"));
        texts.buttons = {
            {localized(QStringLiteral("library.save.failed.try.again")), ui::AlertButtonRole::defaultAction},
            {localized(QStringLiteral("library.save.failed.quit")), ui::AlertButtonRole::destructive},
            {localized(QStringLiteral("library.save.failed.cancel")), ui::AlertButtonRole::cancel},
        };
        return texts;
    });
    QPointer<MainWindow> self(this);
    ui::AlertPresenter::shared().present(this, alert, [self](int choice) {
        if (!self)
            return;
        self->m_askingAboutFailedSave = false;
        // Cancel only clears the asking flag and leaves the window open.
        if (choice == quitWithoutSaving)
            self->m_quitWithoutSaving = true;
        // Try again: closing saves once more. The window stays when the user
        // keeps it, and the banner goes on telling of the failure.
        if (choice == tryAgain || choice == quitWithoutSaving)
            QTimer::singleShot(0, self.data(), [self] {
                if (self)
                    self->close();
            });
    });
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The sidebar is repainted so its colors follow the new palette. It is checked first in case
    // the event arrives before the sidebar exists.
    if (event->type() == QEvent::PaletteChange && m_sidebar)
        m_sidebar->update();
}

} // namespace vellumark
