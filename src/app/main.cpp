#include "app/AppDelegate.h"
#include "app/InterruptedRunRecovery.h"
#include "app/LibraryDeletion.h"
#include "app/MainWindow.h"
#include "app/SharedModelContainer.h"
#include "app/SingleInstanceGuard.h"
#include "app/VellumarkApp.h"
#include "consolidation/ConsolidationService.h"
#include "detail/LecturePipelineServices.h"
#include "detail/PipelineController.h"
#include "detail/PlayerRetirement.h"
#include "export/ExportManager.h"
#include "import/URLDownloadService.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/ScrollAreaAccessibility.h"
#include "screenshots/ScreenshotCaptureService.h"
#include "transcription/WhisperModelManager.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <memory>

namespace {

void bringForward(QWidget& window)
{
    if (window.isMinimized())
        window.showNormal();
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    QApplication::setOrganizationDomain(QStringLiteral("tessolin.io"));
    QApplication::setApplicationVersion(QStringLiteral(VELLUMARK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("io.tessolin.Vellumark"));
    vellumark::ui::Appearance::apply(application);
    vellumark::ui::ScrollAreaAccessibility::install();

    const QStringList arguments = QApplication::arguments().mid(1);

    // A second launch hands its addresses to the running application and ends.
    vellumark::SingleInstanceGuard instanceGuard;
    if (instanceGuard.claim(arguments) == vellumark::SingleInstanceGuard::Role::secondary)
        return 0;

    vellumark::VellumarkApp vellumarkApp(QVersionNumber::fromString(QStringLiteral(VELLUMARK_VERSION)));
    vellumark::AppDelegate& delegate = vellumarkApp.appDelegate();

    QString error;
    vellumark::LibraryStore::OpenFailure failure = vellumark::LibraryStore::OpenFailure::none;
    vellumark::LibraryStore* store = vellumark::SharedModelContainer::shared(&error, &failure);
    if (!store && failure == vellumark::LibraryStore::OpenFailure::lockedByAnotherStore) {
        // Another instance writes the library, one this launch could not
        // reach above (another session, another runtime folder): it keeps
        // the library to itself.
        qWarning("[Vellumark] The library is open in another session; this launch ends.");
        QMessageBox::information(nullptr, QStringLiteral("Vellumark"),
                                 vellumark::localized(QStringLiteral("library.locked.title")) + QStringLiteral("\n\n")
                                     + vellumark::localized(QStringLiteral("library.locked.message")));
        return 1;
    }
    if (!store) {
        QMessageBox::critical(nullptr, QStringLiteral("Vellumark"),
                              vellumark::localized(QStringLiteral("The library cannot be opened.")) + QStringLiteral("\n\n")
                                  + error);
        return 1;
    }
    // Before any run can begin: what a run cut short by the last quit left.
    vellumark::InterruptedRunRecovery::recover(*store, QDir::tempPath());
    const auto deleteExport = [](const vellumark::Lecture& lecture, const std::optional<QString>& folderName) {
        vellumark::ExportManager::deleteExportFolder(lecture, folderName);
    };
    const QString downloadsFolder = vellumark::URLDownloadService::shared().downloadsFolder();
    // And the deletions it cut short, before the library is shown.
    vellumark::LibraryDeletion(*store, {downloadsFolder, {}, deleteExport}).finishInterruptedDeletions();

    // One pipeline for every lecture, over the application's services.
    vellumark::LecturePipelineServices pipelineServices(vellumark::WhisperModelManager::shared(),
                                                        vellumark::ScreenshotCaptureService::shared(),
                                                        vellumark::ConsolidationService::shared());
    vellumark::PipelineController pipeline(pipelineServices);

    vellumark::MainWindow::Hooks hooks;
    hooks.pipeline = &pipeline;
    hooks.pipelineServices = &pipelineServices;
    hooks.deleteExport = deleteExport;
    hooks.downloadsFolder = downloadsFolder;
    auto owned = std::make_unique<vellumark::MainWindow>(*store, vellumark::MainWindow::LaunchMaintenance::run, hooks);
    vellumark::MainWindow& window = *owned;
    QObject::connect(&delegate, &vellumark::AppDelegate::focusMainWindowRequested, &window,
                     [&window] { bringForward(window); });
    // An accepted import address: the visible window comes forward; none is made.
    QObject::connect(&delegate, &vellumark::AppDelegate::importAddressAccepted, &window, [&window] {
        if (window.isVisible())
            bringForward(window);
    });
    QObject::connect(&window, &vellumark::MainWindow::checkForUpdatesRequested, &vellumarkApp,
                     [&vellumarkApp] { vellumarkApp.updaterController().checkForUpdates(); });
    QObject::connect(&instanceGuard, &vellumark::SingleInstanceGuard::argumentsReceived, &window,
                     [&delegate, &window](const QStringList& handedOver) {
                         const bool visible = window.isVisible() && !window.isMinimized();
                         delegate.handleLaunchArguments(handedOver, visible);
                         // The user started the application again: show it.
                         bringForward(window);
                     });
    window.show();

    delegate.openAddressTexts(vellumark::AppDelegate::addressTextsFromArguments(arguments));
    const int status = application.exec();

    // The last save follows the window, which stores every edit it holds
    // when it goes; what cannot be saved is told unless the user chose to
    // quit without it.
    const bool lossAccepted = window.quitWithoutSavingChosen();
    owned.reset();
    QString reason;
    if (!store->save(&reason) && !lossAccepted) {
        QMessageBox::critical(nullptr, QStringLiteral("Vellumark"),
                              vellumark::localized(QStringLiteral("library.save.failed.title")) + QStringLiteral("\n\n")
                                  + vellumark::localized(QStringLiteral("library.save.failed.reason")).arg(reason));
    }
    // A lecture shown at the quit leaves its player, whose sound may still
    // be ending; it goes before the application does.
    vellumark::PlayerRetirement::releaseAll();
    return status;
}
