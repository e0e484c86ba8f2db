#include "app/MainWindow.h"
#include "library/LibraryLocations.h"
#include "library/LibraryStore.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumark"));
    QApplication::setOrganizationDomain(QStringLiteral("tessolin.io"));
    QApplication::setApplicationVersion(QStringLiteral(VELLUMARK_VERSION));

    QString error;
    const auto store = vellumark::LibraryStore::open(vellumark::LibraryLocations::localDatabasePath(), &error);
    if (!store) {
        QMessageBox::critical(nullptr, QStringLiteral("Vellumark"), error);
        return 1;
    }

    vellumark::MainWindow window;
    window.show();
    return application.exec();
}
