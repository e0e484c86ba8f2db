#include "app/SharedModelContainer.h"

#include "library/LibraryLocations.h"
#include "library/LibraryStore.h"
#include "platform/lifetime/SharedInstances.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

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

struct OpenedStore
{
    std::unique_ptr<LibraryStore> store;
    QString failure;
    LibraryStore::OpenFailure failureKind = LibraryStore::OpenFailure::none;
};

// The store of the process, opened once and never released (a test may
// forget it between its cases).
std::mutex openedMutex;
OpenedStore* opened = nullptr;

} // namespace

LibraryStore* SharedModelContainer::shared(QString* errorMessage, LibraryStore::OpenFailure* failure)
{
    std::lock_guard lock(openedMutex);
    if (!opened) {
        opened = new OpenedStore;
        SharedInstances::add([] {
            OpenedStore* forgotten = nullptr;
            {
                std::lock_guard lock(openedMutex);
                forgotten = std::exchange(opened, nullptr);
            }
            delete forgotten;
        });
        QString reason;
        if (std::unique_ptr<LibraryStore> cloud = openCloudStore(&reason)) {
            opened->store = std::move(cloud);
        } else {
            const QString line = QStringLiteral("[Vellumark] CloudKit container unavailable (") + reason
                                 + QStringLiteral("). Falling back to local store.\n");
            std::fputs(line.toUtf8().constData(), stdout);
            std::fflush(stdout);
            opened->store = LibraryStore::open(LibraryLocations::localDatabasePath(), &opened->failure,
                                               LibraryStore::Autosave::enabled, &opened->failureKind);
        }
    }
    if (!opened->store && errorMessage)
        *errorMessage = opened->failure;
    if (failure)
        *failure = opened->failureKind;
    return opened->store.get();
}

} // namespace vellumark
