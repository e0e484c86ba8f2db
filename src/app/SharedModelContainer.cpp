#include "app/SharedModelContainer.h"

#include "library/LibraryLocations.h"
#include "library/LibraryStore.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace vellumark {

namespace {

// The cloud-backed store: the per-user synced database does not exist on this
// platform, so creating it always fails with this reason.
std::unique_ptr<LibraryStore> openCloudStore(QString* reason)
{
    *reason = QStringLiteral("the private cloud database \"%1\" is not available on this platform")
                  .arg(QLatin1String(SharedModelContainer::cloudContainerIdentifier));
    return nullptr;
}

} // namespace

LibraryStore* SharedModelContainer::shared(QString* errorMessage)
{
    static std::once_flag created;
    static LibraryStore* store = nullptr; // never released
    static QString failure;
    std::call_once(created, [] {
        QString reason;
        if (std::unique_ptr<LibraryStore> cloud = openCloudStore(&reason)) {
            store = cloud.release();
            return;
        }
        const QString line = QStringLiteral("[Vellumark] CloudKit container unavailable (") + reason
                             + QStringLiteral("). Falling back to local store.\n");
        std::fputs(line.toUtf8().constData(), stdout);
        std::fflush(stdout);
        store = LibraryStore::open(LibraryLocations::localDatabasePath(), &failure).release();
    });
    if (!store && errorMessage)
        *errorMessage = failure;
    return store;
}

} // namespace vellumark
