/*
 * Drives a shown main window under gtest over a temporary library store and checks what the user
 * sees and what gets stored. The areas covered are the startup splash and welcome page, the import
 * sheet opened from an address, a menu or a card, and lecture selection and deletion. They also
 * include export folders changing on disk, notes added while a selection loads, and save failures
 * on a full disk. Most tests build a Fixture or FullDiskFixture, which opens the store first and
 * then the window over it. Tests that need a running pipeline build their own MainWindow, with
 * Hooks pointing at a PipelineController over FakePipelineServices. Results that arrive later are
 * awaited with QTest::qWaitFor and a timeout.
 */
#include "app/AppURLHandler.h"
#include "app/LibraryDeletion.h"
#include "app/LibrarySidebarModel.h"
#include "app/LibrarySidebarView.h"
#include "app/MainWindow.h"
#include "app/SaveFailureBanner.h"
#include "app/SelectionLoader.h"
#include "app/SidebarMenu.h"
#include "app/StatisticsFooterView.h"
#include "app/WelcomeView.h"
#include "detail/LectureDetailView.h"
#include "detail/PipelineController.h"
#include "export/ExportManager.h"
#include "import/ImportView.h"
#include "library/ExportDirectoryWatcher.h"
#include "library/NotificationCenter.h"
#include "library/SettingsAccessors.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "library/LogoManager.h"
#include "library/ProcessingState.h"
#include "library/StoredSettings.h"
#include "panel/TranscriptPanelView.h"
#include "panel/PanelContentView.h"
#include "panel/KeyedRowContainer.h"
#include "panel/NoteInsertZone.h"
#include "panel/NoteInsertEditor.h"
#include "library/AnnotationCoding.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/CardButton.h"
#include "platform/ui/Animations.h"
#include "platform/settings/UserDefaults.h"
#include "settings/SplashView.h"
#include "settings/WelcomeSheet.h"
#include "settings/WelcomeSheetModel.h"

#include "FakePipelineServices.h"
#include "FullDisk.h"
#include "MenuItems.h"
#include "TaskRunner.h"
#include "TestPrinters.h"
#include "Widgets.h"
#include "platform/threads/BackgroundWorkPool.h"
#include "RecordingAlerts.h"
#include "ShownMainWindow.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFile>
#include <QDir>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QListView>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThreadPool>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace vellumark;
using test::RecordingAlerts;
using test::showMainWindow;
using test::menuItem;

namespace {

// Holds a temporary folder, a store opened in it and a shown window over that store, declared in
// that order. Destruction therefore runs window, then store, then folder.
struct Fixture
{
    QTemporaryDir folder;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<MainWindow> window;

    Fixture()
    {
        QString error;
        // The store file and the downloads folder both live in the fresh temporary folder, so each
        // fixture starts from an empty library.
        store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
        window = showMainWindow(*store, folder.filePath(QStringLiteral("downloads")));
    }

    ~Fixture()
    {
        // importSheet() is null when no sheet is open, so this acts only when a test leaves a
        // sheet behind.
        if (ImportView* sheet = window->importSheet())
            sheet->close();
        window.reset();
    }

    // Adds an unfiled lecture by default. The sidebar model is refetched right after the insert,
    // so rowOf and the footer see the lecture at once.
    Lecture* addLecture(const QString& title, std::optional<QUuid> folderID = std::nullopt)
    {
        auto* lecture = new Lecture(title, std::nullopt, std::nullopt);
        lecture->setFolderID(folderID);
        store->insert(lecture);
        window->sidebarModel().fetchData();
        return lecture;
    }
};

// Holds only while a sheet exists, is visible, is on the url tab and holds exactly this address.
// The tests poll it with qWaitFor rather than expect it at once.
bool sheetShowsAddress(MainWindow& window, const QString& address)
{
    ImportView* sheet = window.importSheet();
    return sheet && sheet->isVisible() && sheet->model().selectedTab() == ImportTab::url
        && sheet->model().urlText() == address;
}

} // namespace

TEST(MainWindow, ShowsTheSplashFirstThenTwoPanesAndThePanelOnlyWithASelection)
{
    Fixture fixture;
    MainWindow& window = *fixture.window;
    // While the splash shows, no action with a text may be visible; actions without text are not
    // counted.
    EXPECT_TRUE(window.isSplashVisible());
    for (QAction* action : window.toolbar()->actions())
        EXPECT_FALSE(action->isVisible() && !action->text().isEmpty()) << action->text().toStdString();

    // Called before dismissing, so that the spy below sees no welcome sheet request.
    WelcomeSheetModel::getStarted(true);
    QSignalSpy welcome(&window, &MainWindow::welcomeSheetRequested);
    window.dismissSplash();
    EXPECT_EQ(welcome.count(), 0);
    EXPECT_TRUE(test::requireChild<QAction>(window, QStringLiteral("importToolbarAction"))->isVisible());
    EXPECT_TRUE(window.welcomeView()->isVisible());
    EXPECT_FALSE(window.panel()->isVisible());

    Lecture* lecture = fixture.addLecture(QStringLiteral("Thermodynamics"));
    window.setSelectedLecture(lecture);
    EXPECT_FALSE(window.welcomeView()->isVisible());
    EXPECT_TRUE(window.panel()->isVisible());
    // The bounds check the split once the third pane appears, not exact widths.
    EXPECT_GE(window.panel()->width(), 360);
    EXPECT_LE(window.sidebar()->width(), 280);
    // The sidebar list's current row follows a selection made in code.
    EXPECT_EQ(window.sidebar()->list()->currentIndex().row(), window.sidebarModel().rowOf(lecture));
}

TEST(MainWindow, TheWelcomeSheetsDontShowAgainHoldsForTheNextWindowUntilShowWelcomeScreen)
{
    const QString seenKey = WelcomeSheetModel::hasSeenWelcomeSheetKey();
    // Removing the key first makes the first window behave as for a new user, so the sheet is
    // requested once.
    StoredSettings::shared().remove(seenKey);
    {
        Fixture fixture;
        QSignalSpy welcome(fixture.window.get(), &MainWindow::welcomeSheetRequested);
        fixture.window->dismissSplash();
        EXPECT_EQ(welcome.count(), 1);
        auto* sheet = fixture.window->findChild<WelcomeSheet*>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // Ticking the box before Get Started is what stores the key; it is read back through
        // UserDefaults.
        test::requireChild<QCheckBox>(*sheet, QStringLiteral("dontShowAgain"))->click();
        test::requireChild<QPushButton>(*sheet, QStringLiteral("getStarted"))->click();
        EXPECT_TRUE(UserDefaults::standard()->value(seenKey).toBool()) << "kept in the one settings file";
    }
    Fixture again;
    QSignalSpy welcome(again.window.get(), &MainWindow::welcomeSheetRequested);
    again.window->dismissSplash();
    // A short wait lets any deferred request arrive before asserting that none came.
    QTest::qWait(50);
    EXPECT_EQ(welcome.count(), 0);
    EXPECT_EQ(again.window->findChild<WelcomeSheet*>(), nullptr);

    // The menu item forgets the choice and shows the sheet again.
    again.window->menuAction(QStringLiteral("Show Welcome Screen…"))->trigger();
    EXPECT_EQ(welcome.count(), 1);
    auto* shown = test::requireChild<WelcomeSheet>(*again.window);
    // The menu item removes the key rather than storing false, so contains() is false and the
    // startup check is true again.
    EXPECT_FALSE(UserDefaults::standard()->contains(seenKey));
    EXPECT_TRUE(WelcomeSheetModel::shouldShowAtStartup());
    shown->close();
}

TEST(MainWindow, AnAddressFromTheSchemeOpensTheSheetOnTheAddressTabEachTimeAndOnlyFillsIt)
{
    Fixture fixture;
    MainWindow& window = *fixture.window;
    const QString address = QStringLiteral("https://video.example/watch?v=1");
    // Setting the shared handler's pending URL is enough; the window picks it up and opens the
    // sheet without any other call.
    AppURLHandler::shared().setPendingImportURL(address);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetShowsAddress(window, address); }, 10000));
    // Once the sheet shows the address, the handler's pending URL is cleared. Setting the same
    // address later is then a new value.
    EXPECT_EQ(AppURLHandler::shared().pendingImportURL(), std::nullopt);
    EXPECT_EQ(window.importTab(), ImportTab::url);

    // Closed without importing: the address is gone, the toolbar opens an empty sheet.
    window.importSheet()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.importSheet(); }, 10000));
    EXPECT_EQ(window.pendingImportURL(), std::nullopt);

    // The same address again is a change again.
    AppURLHandler::shared().setPendingImportURL(address);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetShowsAddress(window, address); }, 10000));
    window.importSheet()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.importSheet(); }, 10000));

    // "New Transcription…" opens on the file tab even after the address tab.
    window.menuAction(QStringLiteral("New Transcription…"))->trigger();
    // The sheet opens on the file tab even though the previous sheet was on the address tab.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.importSheet() != nullptr; }, 10000));
    EXPECT_EQ(window.importSheet()->model().selectedTab(), ImportTab::file);
    // Qt::CTRL maps to Command on macOS, so these sequences hold on each platform.
    EXPECT_EQ(window.menuAction(QStringLiteral("New Transcription…"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(window.menuAction(QStringLiteral("Settings…"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
}

TEST(MainWindow, ALanguageChangeKeepsTheSelectionTheExpandedFoldersAndThePanes)
{
    Fixture fixture;
    MainWindow& window = *fixture.window;
    auto* folder = new LectureFolder(QStringLiteral("Physics"), 0);
    fixture.store->insert(folder);
    Lecture* lecture = fixture.addLecture(QStringLiteral("Waves"), folder->id());
    // The folder is expanded before the switch so the test can check that the expansion survives
    // it.
    window.sidebarModel().toggleFolder(folder->id());
    window.setSelectedLecture(lecture);
    // The session ID and one message stand for the live processing state; both must be unchanged
    // after the switch.
    const int session = window.processingState().sessionID();
    window.processingState().addMessage(QStringLiteral("Transcribing…"));
    // The panel pointer is kept to prove the same widget object remains after retranslation.
    TranscriptPanelView* panel = window.panel();

    // Switching the shared manager retranslates the menu at once; the expected text is the German
    // title.
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::german);
    EXPECT_EQ(window.menuAction(QStringLiteral("New Transcription…"))->text(), QStringLiteral("Neue Transkription…"));
    EXPECT_EQ(window.selectedLecture(), lecture);
    EXPECT_TRUE(window.sidebarModel().expandedFolderIDs().contains(folder->id()));
    EXPECT_EQ(window.panel(), panel);
    EXPECT_EQ(window.processingState().sessionID(), session);
    EXPECT_EQ(window.processingState().messages().size(), 1);
    // Set back to English because the manager is shared by every later test in the process.
    LocalizationManager::shared().setCurrentLanguage(LocalizationManager::Language::english);
}

TEST(MainWindow, DeletingTheSelectedLectureClearsTheSelectionFirst)
{
    Fixture fixture;
    MainWindow& window = *fixture.window;
    Lecture* kept = fixture.addLecture(QStringLiteral("Kept"));
    Lecture* doomed = fixture.addLecture(QStringLiteral("Doomed"));
    window.setSelectedLecture(doomed);
    // Deleting a lecture that is not selected leaves the selection alone.
    test::runOrThrow(window.deletion().deleteLecture(kept));
    EXPECT_EQ(window.selectedLecture(), doomed);
    // The sidebar deletes the selected lecture; that ends later, so the test waits for isDeleted.
    window.sidebar()->deleteSelectedLecture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return doomed->isDeleted(); }, 10000));
    // By then the selection is cleared and the panel is hidden, because the panel shows only with
    // a selection.
    EXPECT_EQ(window.selectedLecture(), nullptr);
    EXPECT_FALSE(window.panel()->isVisible());
}

TEST(MainWindow, DeletingALectureWithARunningPipelineStopsTheRunBeforeAnythingIsRemoved)
{
    QTemporaryDir folder;
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    test::FakePipelineServices services;
    PipelineController pipeline(services);
    auto* lecture = new Lecture(QStringLiteral("Running"), folder.filePath(QStringLiteral("talk.mp4")), std::nullopt);
    // Exported before this run: its folder goes with it.
    lecture->setExportDirectoryName(QStringLiteral("Running"));
    store->insert(lecture);
    const QUuid lectureID = lecture->id();

    // Filled in by the deleteExport hook; an empty optional afterwards means the hook never ran.
    std::optional<bool> activeWhenRemoved;
    QString statusWhenRemoved;
    MainWindow::Hooks hooks;
    hooks.pipeline = &pipeline;
    hooks.pipelineServices = &services;
    hooks.downloadsFolder = folder.filePath(QStringLiteral("downloads"));
    // With the splash and launch maintenance both skipped, the window starts straight into its
    // panes.
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    // Records the pipeline's state and the lecture's raw status at the moment the export is
    // removed. This proves the run was stopped before anything went.
    hooks.deleteExport = [&](const Lecture& removed, const std::optional<QString>&) {
        activeWhenRemoved = pipeline.isActive(removed.id());
        statusWhenRemoved = removed.statusRaw();
    };
    MainWindow window(*store, MainWindow::LaunchMaintenance::skip, hooks);

    // Starting opens the fake transcription, which is checked next, so there is a live run to
    // stop.
    pipeline.startPipeline(*lecture);
    ASSERT_TRUE(pipeline.isActive(lectureID));
    ASSERT_TRUE(services.transcription.isOpen());
    QSignalSpy finished(&pipeline, &PipelineController::runFinished);

    test::runOrThrow(window.deletion().deleteLecture(lecture));

    ASSERT_TRUE(activeWhenRemoved.has_value());
    EXPECT_FALSE(*activeWhenRemoved);
    // The hook saw pending: the stopped run had left that status before removal.
    EXPECT_EQ(statusWhenRemoved, QStringLiteral("pending"));
    // Exactly one runFinished: the deletion's stop ended the run once.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(store->lecture(lectureID), nullptr);

    // A lecture without a run is removed without a stop of its own.
    auto* idle = new Lecture(QStringLiteral("Idle"), std::nullopt, std::nullopt);
    // The idle lecture is complete. The hook must see complete unchanged, and runFinished must
    // stay at one, so no stop was sent for it.
    idle->setStatusRaw(QStringLiteral("complete"));
    store->insert(idle);
    // Cleared so the check below proves the hook ran again, this time for the idle lecture.
    statusWhenRemoved.clear();
    test::runOrThrow(window.deletion().deleteLecture(idle));
    EXPECT_EQ(statusWhenRemoved, QStringLiteral("complete"));
    EXPECT_EQ(finished.count(), 1);
}

TEST(MainWindow, TheCentrePaneShowsTheSelectedLecturesDetailAndItsLiveRun)
{
    QTemporaryDir folder;
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    test::FakePipelineServices services;
    PipelineController pipeline(services);
    auto* running = new Lecture(QStringLiteral("Running"), folder.filePath(QStringLiteral("talk.mp4")), std::nullopt);
    auto* other = new Lecture(QStringLiteral("Other"), std::nullopt, std::nullopt);
    store->insert(running);
    store->insert(other);
    MainWindow::Hooks hooks;
    hooks.pipeline = &pipeline;
    hooks.pipelineServices = &services;
    hooks.downloadsFolder = folder.filePath(QStringLiteral("downloads"));
    hooks.startupSplash = MainWindow::StartupSplash::skip;
    MainWindow window(*store, MainWindow::LaunchMaintenance::skip, hooks);
    // Shown and exposed so that the visibility checks on the detail view are meaningful.
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);

    pipeline.startPipeline(*running);
    ASSERT_TRUE(services.transcription.isOpen());
    // Selecting the running lecture binds the detail view and the window's processing state to its
    // run.
    window.setSelectedLecture(running);
    EXPECT_EQ(window.detailView()->lecture(), running);
    EXPECT_TRUE(window.detailView()->isVisible());
    // The window's state follows the run: its live text shows at once.
    services.transcriptionCallbacks.onLiveText(QStringLiteral("heat flows"));
    EXPECT_EQ(window.processingState().liveText(), QStringLiteral("heat flows"));

    // After another lecture is selected, live text from the old run no longer reaches the window's
    // state.
    window.setSelectedLecture(other);
    EXPECT_EQ(window.detailView()->lecture(), other);
    services.transcriptionCallbacks.onLiveText(QStringLiteral("from hot to cold"));
    EXPECT_NE(window.processingState().liveText(), QStringLiteral("from hot to cold"));
    // The run is aborted and awaited before the pipeline, services and window on the stack are
    // destroyed.
    pipeline.abortProcessing(*running);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pipeline.isActive(running->id()); }, 10000));
}

// An action clicked while the selected lecture still loads (its saved
// screenshots and lists are read) starts its work: pressed through the
// accessibility action, as a screen reader or a driving program does, which
// clicks a moment later, or pressed and released with the read ending in
// between.
TEST(MainWindow, AnActionClickedWhileTheSelectionLoadsStartsItsWork)
{
    // Each kind of click gets a fresh store, pipeline and window in its own pass.
    enum class Click { accessibilityPress, pressAndRelease };
    for (const Click click : {Click::accessibilityPress, Click::pressAndRelease}) {
        // The trace names the pass in any failure message.
        SCOPED_TRACE(click == Click::accessibilityPress ? "accessibility press" : "press and release");
        QTemporaryDir folder;
        QString error;
        std::unique_ptr<LibraryStore> store =
            LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
        ASSERT_TRUE(store) << error.toStdString();
        test::FakePipelineServices services;
        PipelineController pipeline(services);
        auto* lecture = new Lecture(QStringLiteral("Entropy"), folder.filePath(QStringLiteral("talk.mp4")), std::nullopt);
        store->insert(lecture);
        MainWindow::Hooks hooks;
        hooks.pipeline = &pipeline;
        hooks.pipelineServices = &services;
        // Tall enough for the action row to show under the player.
        std::unique_ptr<MainWindow> window =
            showMainWindow(*store, folder.filePath(QStringLiteral("downloads")), hooks, QSize(1200, 1400));
        // The lecture's saved screenshots, and its lists with them, are read until released.
        QSemaphore release;
        // The loader blocks its worker on the semaphore, which keeps isLoadingAnnotations true
        // until the test releases it.
        window->selectionLoader().setScreenshotLoader([&release](const QUuid&) {
            release.acquire();
            return QList<CapturedScreenshot>{};
        });
        // The guard releases once more on every exit, so a failed assertion never leaves the
        // worker blocked. An extra release only raises the semaphore's count.
        const auto readEnds = qScopeGuard([&] { release.release(); });

        window->setSelectedLecture(lecture);
        ASSERT_TRUE(window->processingState().isLoadingAnnotations());
        // Action buttons are named action followed by the enum value as an integer.
        const QString beginName = QStringLiteral("action%1").arg(int(PipelinePresentation::Action::beginProcessing));
        auto* begin = test::requireChild<QPushButton>(*window->detailView(), beginName);
        // visibleRegion is non-empty only once the button is laid out and on screen, which a real
        // click needs.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !begin->visibleRegion().isEmpty(); }, 10000)) << "laid out and shown";
        if (click == Click::accessibilityPress) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(begin);
            ASSERT_TRUE(accessible && accessible->actionInterface());
            // The press action is sent while the read is held, and only then is the read released;
            // the run must still start afterwards.
            accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            release.release();
        } else {
            // The press lands during loading and the read ends before the release. The click must
            // survive the reload in between.
            QTest::mousePress(begin, Qt::LeftButton);
            ASSERT_TRUE(begin->isDown());
            release.release();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window->processingState().isLoadingAnnotations(); }, 10000));
            QTest::mouseRelease(begin, Qt::LeftButton);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return pipeline.isActive(lecture->id()); }, 10000)) << "the click was lost";
        const QString abortName = QStringLiteral("action%1").arg(int(PipelinePresentation::Action::abortProcessing));
        // The abort button shows once the run is active, so the view followed the new state.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            auto* abort = window->detailView()->findChild<QPushButton*>(abortName);
            return abort && abort->isVisible();
        }, 10000));
        pipeline.abortProcessing(*lecture);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pipeline.isActive(lecture->id()); }, 10000));
        // Each pass ends with no run and no load in flight before its objects go out of scope.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->processingState().isLoadingAnnotations(); }, 10000));
    }
}

TEST(MainWindow, AChangeOfTheExportFoldersReconcilesTheSidebarsLectures)
{
    // The export root is made up front, but this lecture never gets an export folder in it.
    QDir().mkpath(SettingsAccessors::exportRootURL());
    Fixture fixture;
    QFile media(fixture.folder.filePath(QStringLiteral("talk.mp4")));
    ASSERT_TRUE(media.open(QIODevice::WriteOnly));
    media.close();
    // The lecture has real media and a complete status but no export under the root.
    Lecture* lecture = fixture.addLecture(QStringLiteral("Exported once"));
    lecture->setLocalFilePath(media.fileName());
    lecture->setStatusRaw(QStringLiteral("complete"));

    // Posting the watcher's change notification by hand triggers the reconcile without touching
    // the disk. The lecture, which has no export, turns missing.
    NotificationCenter::shared().post(QString::fromLatin1(ExportDirectoryWatcher::directoryDidChangeNotification));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lecture->statusRaw() == QLatin1String("missing"); }, 15000))
        << lecture->statusRaw().toStdString();
}

namespace {

// A folder with a page, as an export run leaves it.
void makeExport(const QString& folder)
{
    // An ASSERT in a void helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile index(folder + QStringLiteral("/index.html"));
    // The file is left empty and is closed when index goes out of scope; only its existence
    // matters.
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
}

// Reads the status role of the lecture's row. Returns the text no row when the lecture has no row,
// as with one inside a collapsed folder.
QString sidebarStatus(MainWindow& window, const Lecture* lecture)
{
    LibrarySidebarModel& model = window.sidebarModel();
    const int row = model.rowOf(lecture);
    return row < 0 ? QStringLiteral("no row") : model.index(row).data(LibrarySidebarModel::statusRole).toString();
}

// The export root's watcher has been started by the window.
bool watchesExportRoot()
{
    const ExportDirectoryWatcher& watcher = ExportDirectoryWatcher::shared();
    // Comparing the path as well rules out a watcher that is running on some other folder.
    return watcher.isWatching() && watcher.watchedPath() == SettingsAccessors::exportRootURL();
}

// A lecture whose media file exists, so that a lost export shows as missing.
Lecture* exportedLecture(const QTemporaryDir& folder, const QString& title)
{
    // The media file is created empty and closes when file goes out of scope. It stays on disk, so
    // the lecture's media counts as present.
    const QString media = folder.filePath(title + QStringLiteral(".mp4"));
    QFile file(media);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    auto* lecture = new Lecture(title, media, std::nullopt);
    lecture->setStatusRaw(QStringLiteral("complete"));
    return lecture;
}

} // namespace

// Export folders moved in the file manager while the window is open: the
// sidebar follows without a restart.
TEST(MainWindow, ExportFoldersMovedOutsideTheProgramShowInTheSidebarWithoutARestart)
{
    const QString root = SettingsAccessors::exportRootURL();
    QTemporaryDir folder;
    QString error;
    std::unique_ptr<LibraryStore> store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    ASSERT_TRUE(store) << error.toStdString();
    Lecture* lecture = exportedLecture(folder, QStringLiteral("Electron Transport"));
    store->insert(lecture);
    // The folder name comes from ExportManager, so the export is made where the window looks for
    // it.
    const QString name = ExportManager::exportDirectoryName(*lecture);
    makeExport(root + u'/' + name);
    const std::unique_ptr<MainWindow> shown = showMainWindow(*store, folder.filePath(QStringLiteral("downloads")));
    MainWindow& window = *shown;
    // The watcher starts after the window shows, so the test waits for it before moving anything.
    ASSERT_TRUE(QTest::qWaitFor(watchesExportRoot, 10000));
    EXPECT_EQ(sidebarStatus(window, lecture), QStringLiteral("complete"));

    // Moved out of the export root: the lecture's export is missing.
    const QString elsewhere = QDir::homePath() + QStringLiteral("/Elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // A rename moves the folder within the file system, as a file manager does.
    ASSERT_TRUE(QDir().rename(root + u'/' + name, elsewhere + u'/' + name));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebarStatus(window, lecture) == QLatin1String("missing"); }, 20000))
        << sidebarStatus(window, lecture).toStdString();

    // Moved back, into a folder of the root: found again, and filed in that folder.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Physics")));
    ASSERT_TRUE(QDir().rename(elsewhere + u'/' + name, root + QStringLiteral("/Physics/") + name));
    // Finds the Physics folder by name, because the reconcile creates it and its ID is not known
    // beforehand.
    const auto filedInPhysics = [&] {
        for (LectureFolder* shown : window.sidebarModel().folders()) {
            if (shown->name() == QLatin1String("Physics"))
                return window.sidebarModel().lectures(*shown).contains(lecture);
        }
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return filedInPhysics() && lecture->statusRaw() == QLatin1String("complete"); }, 20000))
        << lecture->statusRaw().toStdString();
    // Expanding the folder gives the lecture its own row, which sidebarStatus needs.
    window.sidebarModel().toggleFolder(*lecture->folderID());
    EXPECT_EQ(sidebarStatus(window, lecture), QStringLiteral("complete"));
}

// A new user's export root is made by the first export, after the window
// came on screen; changes in it are seen from then on.
TEST(MainWindow, AnExportRootMadeByTheFirstExportIsWatchedFromThen)
{
    const QString root = SettingsAccessors::exportRootURL();
    // The test needs a user with no export root at all.
    ASSERT_FALSE(QFileInfo::exists(root));
    Fixture fixture;
    MainWindow& window = *fixture.window;
    // Half a second lets startup finish; with no root there is nothing to watch yet.
    QTest::qWait(500);
    EXPECT_FALSE(ExportDirectoryWatcher::shared().isWatching());

    Lecture* lecture = exportedLecture(fixture.folder, QStringLiteral("Photosynthesis"));
    // Inserted while its page is generating, then set to complete once the export folder exists,
    // as an export run leaves it.
    lecture->setStatusRaw(QStringLiteral("generating_page"));
    fixture.store->insert(lecture);
    window.sidebarModel().fetchData();
    const QString name = ExportManager::exportDirectoryName(*lecture);
    makeExport(root + u'/' + name);
    lecture->setStatusRaw(QStringLiteral("complete"));
    // The watch begins once the root exists, without a restart.
    ASSERT_TRUE(QTest::qWaitFor(watchesExportRoot, 10000));

    // Deleting the export folder must now mark the lecture missing in the sidebar.
    ASSERT_TRUE(QDir(root + u'/' + name).removeRecursively());
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebarStatus(window, lecture) == QLatin1String("missing"); }, 20000))
        << sidebarStatus(window, lecture).toStdString();
}

TEST(MainWindow, TheSidebarFooterCountsTheLibraryAndShowsItsFiguresOnlyWithLectures)
{
    Fixture fixture;
    StatisticsFooterView* footer = fixture.window->sidebar()->footer();
    ASSERT_NE(footer, nullptr);
    auto* lectures = footer->findChild<QLabel*>(QStringLiteral("lecturesValue"));
    ASSERT_NE(lectures, nullptr);
    // With an empty library the figures are hidden.
    EXPECT_FALSE(lectures->isVisible());

    fixture.addLecture(QStringLiteral("One"));
    fixture.addLecture(QStringLiteral("Two"));
    // The count updates later; with two lectures the label shows 2.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lectures->isVisible() && lectures->text() == QLatin1String("2"); }, 5000))
        << lectures->text().toStdString();
}

// The welcome page: the logo of the chosen variant, the product's name, the
// subtitle, a card for each tab of the import sheet and the drop hint.
TEST(MainWindow, EachWelcomeCardOpensTheImportSheetOnItsOwnTab)
{
    Fixture fixture;
    MainWindow& window = *fixture.window;
    window.dismissSplash();
    WelcomeView* welcome = window.welcomeView();
    ASSERT_TRUE(welcome->isVisible());
    // The expected path is built from the shared LogoManager's selected variant.
    EXPECT_EQ(welcome->logoResource(),
              LogoManager::imageResourcePath(LogoManager::imageName(LogoManager::shared().selectedVariant())));
    EXPECT_EQ(test::requireChild<QLabel>(*welcome, QStringLiteral("welcomeProductName"))->text(), QStringLiteral("Vellumark"));
    // Each key must resolve to a text other than the key itself, and some visible label must show
    // that text.
    for (const char* key : {"welcome.subtitle", "welcome.drag.hint"}) {
        const QString text = localized(QLatin1String(key));
        EXPECT_NE(text, QLatin1String(key));
        bool shown = false;
        for (const QLabel* label : welcome->findChildren<QLabel*>())
            shown = shown || (label->isVisible() && label->text() == text);
        EXPECT_TRUE(shown) << key;
    }

    // Each card is paired with the tab it must open. The sheet is closed and awaited gone before
    // the next card is clicked.
    const struct {
        ui::CardButton* card;
        ImportTab tab;
    } cards[] = {{welcome->urlCard(), ImportTab::url}, {welcome->fileCard(), ImportTab::file}};
    for (const auto& entry : cards) {
        ASSERT_TRUE(entry.card->isVisible());
        QTest::mouseClick(entry.card, Qt::LeftButton, Qt::NoModifier, QPoint(20, 100));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.importSheet() && window.importSheet()->isVisible(); }, 10000));
        EXPECT_EQ(window.importSheet()->model().selectedTab(), entry.tab);
        window.importSheet()->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.importSheet(); }, 10000));
    }
}

TEST(MainWindow, AVideoDroppedOnTheWelcomePageBecomesTheSelectedLecture)
{
    Fixture fixture;
    MainWindow& window = *fixture.window;
    const QString path = fixture.folder.filePath(QStringLiteral("Optics Week 3.mp4"));
    QFile video(path);
    ASSERT_TRUE(video.open(QIODevice::WriteOnly));
    video.close();
    WelcomeView* welcome = window.welcomeView();
    ASSERT_TRUE(welcome->isVisible());

    // The drag carries a local file URL, as a drag from a file manager does.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint centre = welcome->rect().center();
    // Events go straight to the welcome view: entering highlights the drop zone and the drop
    // clears it.
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(welcome, &enter);
    EXPECT_TRUE(welcome->isDropHighlighted());
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(welcome, &drop);
    EXPECT_FALSE(welcome->isDropHighlighted());

    Lecture* lecture = window.selectedLecture();
    ASSERT_NE(lecture, nullptr);
    // The title is the file name without its extension: Optics Week 3.mp4 gives Optics Week 3.
    EXPECT_EQ(lecture->title(), QStringLiteral("Optics Week 3"));
    EXPECT_EQ(lecture->localFilePath(), std::optional<QString>(path));
    // Exactly one lecture exists, so the drop inserted once.
    EXPECT_EQ(fixture.store->lectures().size(), 1);
    EXPECT_EQ(window.detailView()->lecture(), lecture);
}

namespace {

} // namespace

TEST(MainWindow, ALecturesRowMenuFilesItUnfilesItAndDeletesIt)
{
    Fixture fixture;
    LibrarySidebarView& sidebar = *fixture.window->sidebar();
    auto* folder = new LectureFolder(QStringLiteral("Optics"), 0);
    fixture.store->insert(folder);
    Lecture* lecture = fixture.addLecture(QStringLiteral("Lenses"));

    // menuItem finds the entry with the given command in the lecture's row menu. With one folder
    // in the library, the move entry targets that folder.
    const auto moveTo = menuItem(sidebar.lectureMenu(*lecture), SidebarMenu::Command::moveToFolder);
    ASSERT_TRUE(moveTo.has_value());
    EXPECT_EQ(moveTo->folderID, std::optional<QUuid>(folder->id()));
    sidebar.runLectureMenuItem(*lecture, *moveTo);
    EXPECT_EQ(lecture->folderID(), std::optional<QUuid>(folder->id()));

    // The menu is built again after the move and now offers removal from the folder.
    const auto unfile = menuItem(sidebar.lectureMenu(*lecture), SidebarMenu::Command::removeFromFolder);
    ASSERT_TRUE(unfile.has_value());
    sidebar.runLectureMenuItem(*lecture, *unfile);
    EXPECT_EQ(lecture->folderID(), std::nullopt);

    const auto remove = menuItem(sidebar.lectureMenu(*lecture), SidebarMenu::Command::deleteLecture);
    ASSERT_TRUE(remove.has_value());
    const QUuid lectureID = lecture->id();
    sidebar.runLectureMenuItem(*lecture, *remove);
    // Deletion ends later, so it is awaited by looking the ID up in the store.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fixture.store->lecture(lectureID) == nullptr; }, 10000));
}

TEST(MainWindow, TheFrameAndSplitAreSavedUnderTheirNames)
{
    {
        Fixture fixture;
        // Closing stores the frame under VellumarkMain and the split under VellumarkMainSplit,
        // which are read back below.
        fixture.window->resize(1234, 700);
        fixture.window->close();
    }
    const auto settings = UserDefaults::standard();
    EXPECT_FALSE(settings->value(QStringLiteral("VellumarkMain")).toByteArray().isEmpty());
    EXPECT_FALSE(settings->value(QStringLiteral("VellumarkMainSplit")).toByteArray().isEmpty());
    Fixture again;
    // A new window restores the saved width of 1234.
    EXPECT_EQ(again.window->width(), 1234);
}

TEST(MainWindow, TheStartupSplashCoversTheWindowUntilItsWorkEndsThenTheToolbarFillsIn)
{
    // The splash's stage tool is set to an empty function before the window is made.
    SplashView::setStageTool([] {});
    QTemporaryDir folder;
    QString error;
    auto store = LibraryStore::open(folder.filePath(QStringLiteral("library.sqlite")), &error);
    WelcomeSheetModel::getStarted(true);
    // Default Hooks leave the startup splash on, unlike the skip used in other tests.
    MainWindow window(*store, MainWindow::LaunchMaintenance::skip, MainWindow::Hooks{});
    window.show();
    auto* splash = window.findChild<SplashView*>(QStringLiteral("startupSplash"));
    ASSERT_NE(splash, nullptr);
    // While it shows, the splash covers the window's whole rect.
    EXPECT_EQ(splash->geometry(), window.rect());
    EXPECT_FALSE(test::requireChild<QAction>(window, QStringLiteral("importToolbarAction"))->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isSplashVisible(); }, 30000));
    EXPECT_TRUE(test::requireChild<QAction>(window, QStringLiteral("importToolbarAction"))->isVisible());
    // After it hides, the splash widget is removed from the window, not just hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.findChild<SplashView*>(QStringLiteral("startupSplash")); }, 10000));
}

TEST(MainWindow, TheSidebarHeaderMakesFoldersAndItsMenuShowsOnlyForANonEmptyLibrary)
{
    Fixture fixture;
    LibrarySidebarView& sidebar = *fixture.window->sidebar();
    // With an empty library the menu button is hidden while the new folder button shows.
    EXPECT_FALSE(sidebar.libraryMenuButton()->isVisible());
    EXPECT_TRUE(sidebar.newFolderButton()->isVisible());

    // Escape closes the row without a folder; Return makes it.
    sidebar.newFolderButton()->click();
    ASSERT_TRUE(sidebar.newFolderField()->isVisible());
    QTest::keyClicks(sidebar.newFolderField(), QStringLiteral("Dropped"));
    // Escape hides the field without making a folder, and the next open starts with an empty
    // field.
    QTest::keyClick(sidebar.newFolderField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sidebar.newFolderField()->isVisible(); }, 10000));
    EXPECT_TRUE(fixture.store->folders().isEmpty());
    sidebar.newFolderButton()->click();
    EXPECT_TRUE(sidebar.newFolderField()->text().isEmpty());
    // The name is trimmed: two spaces, Week 1, one space gives Week 1.
    QTest::keyClicks(sidebar.newFolderField(), QStringLiteral("  Week 1 "));
    QTest::keyClick(sidebar.newFolderField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fixture.store->folders().size() == 1; }, 10000));
    EXPECT_EQ(fixture.store->folders().first()->name(), QStringLiteral("Week 1"));
    // One folder makes the library non-empty, so the menu button appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar.libraryMenuButton()->isVisible(); }, 10000));

    Lecture* done = fixture.addLecture(QStringLiteral("Done"));
    done->setStatusRaw(QStringLiteral("complete"));
    Lecture* pending = fixture.addLecture(QStringLiteral("Pending"));
    fixture.window->setSelectedLecture(pending);
    // The first library menu action removes the lecture that is not complete while keeping the
    // complete one. It also clears the selection, which was the removed lecture.
    sidebar.libraryMenuActions().at(0)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pending->isDeleted(); }, 10000));
    EXPECT_FALSE(done->isDeleted());
    EXPECT_EQ(fixture.window->selectedLecture(), nullptr);
}

// The window shows a lecture at once and reads its annotation lists on a
// worker; a note added meanwhile joins the stored ones, in the record and
// on screen, whether the read ends or another lecture is selected first.
// Qt's own pool has two threads, as on a two-core machine: the painter
// splits large fills across it and waits, so a held read that took its
// threads froze the window.
TEST(MainWindow, ANoteAddedWhileTheLectureLoadsJoinsTheStoredOnes)
{
    QThreadPool* painterPool = QThreadPool::globalInstance();
    const int painterThreads = painterPool->maxThreadCount();
    // The guard puts the old count back after every pass, even when an assertion fails.
    painterPool->setMaxThreadCount(2);
    const auto restorePainterPool = qScopeGuard([&] { painterPool->setMaxThreadCount(painterThreads); });
    enum class End { readEnds, anotherLectureSelected, windowClosed };
    // Three ways for the held read to end, each with its own fixture.
    for (const End end : {End::readEnds, End::anotherLectureSelected, End::windowClosed}) {
        SCOPED_TRACE(int(end));
        Fixture fixture;
        MainWindow& window = *fixture.window;
        Lecture* lecture = fixture.addLecture(QStringLiteral("Entropy"));
        // A transcript and one stored note, so the notes tab shows insert zones. The typed note
        // must then join the stored one, not replace it.
        lecture->setConsolidatedData(QByteArray("# Entropy\n\nHeat flows from hot to cold."));
        lecture->setNotesInlineNotesData(QByteArray(
            R"([{"id":"0B9A6F7E-1C2D-4E5F-8A9B-0C1D2E3F4A5B","afterTimestamp":0,"text":"stored note","createdAt":700000000}])"));
        Lecture* other = fixture.addLecture(QStringLiteral("Other"));
        // The lecture's saved screenshots take until released, and its lists with them.
        QSemaphore release;
        const QUuid heldID = lecture->id();
        // Only the first lecture's read blocks; the other lecture loads without waiting.
        window.selectionLoader().setScreenshotLoader([&release, heldID](const QUuid& id) {
            if (id == heldID)
                release.acquire();
            return QList<CapturedScreenshot>{};
        });

        window.setSelectedLecture(lecture);
        TranscriptPanelView* panel = window.panel();
        // The notes tab builds rows with insert zones, which are awaited next.
        panel->model()->setPanelTab(PanelTab::notes);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return !panel->content()->notesRows()->findChildren<NoteInsertZone*>().isEmpty();
        }, 10000));
        // Clicking the first zone opens an editor, and the note is typed and submitted while the
        // read is still held.
        QTest::mouseClick(panel->content()->notesRows()->findChildren<NoteInsertZone*>().first(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->findChild<NoteInsertEditor*>() != nullptr; }, 10000));
        auto* editor = panel->findChild<NoteInsertEditor*>();
        QTest::keyClicks(editor->textField(), QStringLiteral("typed while loading"));
        QTest::mouseClick(editor->submitButton(), Qt::LeftButton);
        // During loading the state holds just the typed note, because the stored one has not been
        // read in yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.processingState().notesInlineNotes().size() == 1; }, 10000));
        EXPECT_TRUE(window.processingState().isLoadingAnnotations()) << "the read is still held";

        if (end == End::anotherLectureSelected)
            window.setSelectedLecture(other);
        if (end == End::windowClosed) {
            // Closing the window (as quitting does) stores the note and saves
            // the library at once, before the window goes.
            window.close();
            EXPECT_FALSE(window.isVisible());
            // No changes left means the close saved at once, and the record already holds both
            // notes.
            EXPECT_FALSE(fixture.store->hasChanges());
            EXPECT_EQ(AnnotationCoding::decodeListOrEmpty<UserNote>(lecture->notesInlineNotesData()).size(), 2);
        }
        // The read is released in every pass, after the chosen end.
        release.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.processingState().isLoadingAnnotations(); }, 10000));
        // Waiting on the shared pool and then processing events lets the finished read merge
        // before the record is checked.
        BackgroundWorkPool::shared().waitForDone(10000);
        QCoreApplication::processEvents();

        QStringList stored;
        for (const UserNote& note : AnnotationCoding::decodeListOrEmpty<UserNote>(lecture->notesInlineNotesData()))
            stored.append(note.text);
        EXPECT_EQ(stored, QStringList({"stored note", "typed while loading"}));
        // The other lecture's notes stay empty, so the note did not follow the selection.
        EXPECT_FALSE(other->notesInlineNotesData());
        // The screen is checked only when the read ended with the lecture still selected; it then
        // shows both notes in order.
        if (end == End::readEnds) {
            QStringList shown;
            for (const UserNote& note : window.processingState().notesInlineNotes())
                shown.append(note.text);
            EXPECT_EQ(shown, QStringList({"stored note", "typed while loading"}));
        }
    }
}

namespace {

// A window over a library on a disk that fills up on demand.
struct FullDiskFixture
{
    test::FullDisk disk;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<MainWindow> window;
    Lecture* lecture = nullptr;

    FullDiskFixture()
    {
        QString error;
        // With autosave off, saves happen only at explicit save() calls, whose results the tests
        // check.
        store = LibraryStore::open(disk.filePath(QStringLiteral("library.sqlite")), &error,
                                   LibraryStore::Autosave::disabled);
        EXPECT_TRUE(store) << error.toStdString();
        window = showMainWindow(*store, disk.filePath(QStringLiteral("downloads")));
        lecture = new Lecture(QStringLiteral("Entropy"), std::nullopt, std::nullopt);
        store->insert(lecture);
        // One successful save before the disk fills, so the first failure comes after a success.
        EXPECT_TRUE(store->save());
    }

    ~FullDiskFixture()
    {
        // The disk is drained after the window goes and before the store is reset, so the store's
        // teardown meets free space.
        window.reset();
        disk.drain();
        store.reset();
    }

    // A change that needs a data file, which a full disk refuses.
    void changeData(char fill) { lecture->setTranscriptData(QByteArray(64 * 1024, fill)); }
};

} // namespace

// The first failed save after a successful one puts its reason above the
// panes; failures in a row leave that one message, and the next successful
// save takes it away.
TEST(MainWindow, AFailedSaveShowsItsReasonAboveThePanesUntilASaveSucceeds)
{
    FullDiskFixture fixture;
    SaveFailureBanner* banner = fixture.window->saveFailureBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_FALSE(banner->isVisible());

    // A full disk plus 64 KiB of transcript data makes the next save fail.
    fixture.disk.fill();
    fixture.changeData('a');
    EXPECT_FALSE(fixture.store->save());
    EXPECT_TRUE(banner->isVisible());
    const QString text = banner->text();
    EXPECT_TRUE(text.contains(fixture.disk.expectedReason())) << text.toStdString();
    // The banner text is the localized template with the disk's reason filled into its argument.
    EXPECT_EQ(text, localized(QStringLiteral("library.save.failed.banner")).arg(fixture.disk.expectedReason()));
    // The banner's bottom lies above the splitter's top, so it sits over the panes.
    EXPECT_LT(banner->geometry().bottom(), fixture.window->splitter()->geometry().top());

    // A second failure in a row keeps a single banner with the same text.
    fixture.lecture->setTitle(QStringLiteral("Entropy again"));
    EXPECT_FALSE(fixture.store->save());
    EXPECT_EQ(fixture.window->findChildren<SaveFailureBanner*>().size(), 1);
    EXPECT_EQ(banner->text(), text);

    // Freeing the space lets the next save succeed, which hides the banner.
    fixture.disk.drain();
    EXPECT_TRUE(fixture.store->save());
    EXPECT_FALSE(banner->isVisible());

    fixture.disk.fill();
    fixture.changeData('b');
    EXPECT_FALSE(fixture.store->save());
    EXPECT_TRUE(banner->isVisible()) << "a failure after a success is told again";
}

// Closing the window saves the library; when that fails the window stays
// and asks, with the reason: cancel keeps it open with the changes, trying
// again after space is freed saves and closes, quitting without saving
// closes with the changes unsaved.
TEST(MainWindow, ClosingWhileTheLibraryCannotBeSavedAsksBeforeTheChangesAreLost)
{
    // The values 0, 1 and 2 serve as indexes into the alert's three buttons, for buttons.at and
    // for choice.
    enum Choice { tryAgain, quitWithoutSaving, cancel };
    // Every pass first cancels once, then ends with try again or quit without saving.
    for (const Choice finalChoice : {tryAgain, quitWithoutSaving}) {
        SCOPED_TRACE(int(finalChoice));
        RecordingAlerts alerts;
        FullDiskFixture fixture;
        MainWindow& window = *fixture.window;
        fixture.disk.fill();
        fixture.changeData('c');

        // The save on close fails, so the window stays visible and one alert asks.
        window.close();
        EXPECT_TRUE(window.isVisible());
        ASSERT_EQ(alerts.alerts.size(), 1);
        const ui::Alert alert = alerts.alerts.first();
        EXPECT_EQ(alert.title, localized(QStringLiteral("library.save.failed.title")));
        EXPECT_TRUE(alert.message.contains(fixture.disk.expectedReason())) << alert.message.toStdString();
        ASSERT_EQ(alert.buttons.size(), 3);
        EXPECT_EQ(alert.buttons.at(cancel).role, ui::AlertButtonRole::cancel);
        // A second close while the question is open adds no alert.
        window.close();
        EXPECT_EQ(alerts.alerts.size(), 1) << "one question at a time";

        // Cancel keeps the window open and the changes unsaved.
        alerts.choice(cancel);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(fixture.store->hasChanges());

        window.close();
        ASSERT_EQ(alerts.alerts.size(), 2);
        // For try again, space is freed before choosing, so the retry saves and the window closes.
        if (finalChoice == tryAgain)
            fixture.disk.drain();
        alerts.choice(finalChoice);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
        EXPECT_EQ(alerts.alerts.size(), 2);
        // Changes remain only after quitting without saving, which the window also reports.
        EXPECT_EQ(fixture.store->hasChanges(), finalChoice == quitWithoutSaving);
        EXPECT_EQ(window.quitWithoutSavingChosen(), finalChoice == quitWithoutSaving);
    }
}
