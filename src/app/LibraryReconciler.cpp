#include "app/LibraryReconciler.h"

#include "library/AppPaths.h"
#include "library/ExportDirectoryWatcher.h"
#include "library/LibraryStore.h"
#include "library/NotificationCenter.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace vellumark {

LibraryReconciler::LibraryReconciler(LibraryStore* store, LibraryReconciliation::RunningQuery isRunning, QObject* parent,
                                     Triggers triggers)
    : QObject(parent), m_store(store), m_isRunning(std::move(isRunning))
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMilliseconds);
    connect(&m_debounce, &QTimer::timeout, this, &LibraryReconciler::reconcileWithExportFolders);
    if (triggers == Triggers::notifications)
        connect(&NotificationCenter::shared(), &NotificationCenter::posted, this,
                [this](const QString& name, const QVariantMap&) { notificationPosted(name); });
}

void LibraryReconciler::sidebarShown()
{
    if (m_hasReconciled || !AppPaths::isCloudResolutionComplete())
        return;
    m_hasReconciled = true;
    reconcileWithExportFolders();
}

void LibraryReconciler::notificationPosted(const QString& name)
{
    if (name == QLatin1String(AppPaths::cloudContainerResolvedNotification)) {
        m_hasReconciled = true;
        reconcileWithExportFolders();
    } else if (name == QLatin1String(ExportDirectoryWatcher::directoryDidChangeNotification)) {
        m_debounce.start();
    }
}

void LibraryReconciler::reconcileWithExportFolders()
{
    auto* watcher = new QFutureWatcher<ExportManager::ExportScan>(this);
    connect(watcher, &QFutureWatcher<ExportManager::ExportScan>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const ExportManager::ExportScan scan = watcher->result();
        const QStringList lines = LibraryReconciliation::applyExportFolderScan(
            scan, m_store->lectures(), m_store->folders(), [this](LectureFolder* folder) { m_store->insert(folder); }, m_isRunning);
        Q_EMIT reconciled(lines);
    });
    watcher->setFuture(QtConcurrent::run(&BackgroundWorkPool::shared(), &ExportManager::scanExportRoots));
}

} // namespace vellumark
