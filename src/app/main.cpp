#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SharedModelContainer.h"
#include "app/SingleInstanceGuard.h"
#include "app/VellumarkApp.h"
#include "library/LibraryStore.h"
#include "library/LocalizationManager.h"
#include "platform/ui/Appearance.h"

#include <QApplication>
#include <QMessageBox>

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

    const QStringList arguments = QApplication::arguments().mid(1);

    // A second launch hands its addresses to the running application and ends.
    vellumark::SingleInstanceGuard instanceGuard;
    if (instanceGuard.claim(arguments) == vellumark::SingleInstanceGuard::Role::secondary)
        return 0;

    vellumark::VellumarkApp vellumarkApp(QVersionNumber::fromString(QStringLiteral(VELLUMARK_VERSION)));
    vellumark::AppDelegate& delegate = vellumarkApp.appDelegate();

    QString error;
    vellumark::LibraryStore* store = vellumark::SharedModelContainer::shared(&error);
    if (!store) {
        QMessageBox::critical(nullptr, QStringLiteral("Vellumark"),
                              vellumark::localized(QStringLiteral("The library cannot be opened.")) + QStringLiteral("\n\n")
                                  + error);
        return 1;
    }
    QObject::connect(&application, &QCoreApplication::aboutToQuit, store, [store] { store->save(); });

    vellumark::MainWindow window;
    QObject::connect(&delegate, &vellumark::AppDelegate::focusMainWindowRequested, &window,
                     [&window] { bringForward(window); });
    QObject::connect(&instanceGuard, &vellumark::SingleInstanceGuard::argumentsReceived, &window,
                     [&delegate, &window](const QStringList& handedOver) {
                         const bool visible = window.isVisible() && !window.isMinimized();
                         delegate.handleLaunchArguments(handedOver, visible);
                         // The user started the application again: show it.
                         bringForward(window);
                     });
    window.show();

    delegate.openURLs(vellumark::AppDelegate::addressesFromArguments(arguments));
    return application.exec();
}
