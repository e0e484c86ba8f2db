/*
 * Starts reconciliation runs from GUI-thread events and applies each run's scan to the store. The
 * first sidebar showing and the resolved-container notification share m_hasReconciled, so the
 * sidebar starts a run only when neither has done so. Directory-change notifications pass through
 * a single-shot timer. Each run scans the roots on the shared background pool and applies the
 * result on the GUI thread.
 */
#include "app/LibraryReconciler.h"

#include "export/ExportFolderNaming.h"
#include "library/AppPaths.h"
#include "library/Lecture.h"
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
    // Single-shot, so each start() restarts the one-second wait and a burst of changes gives one
    // run, after the last change.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(debounceMilliseconds);
    connect(&m_debounce, &QTimer::timeout, this, &LibraryReconciler::reconcileWithExportFolders);
    if (triggers == Triggers::notifications)
        connect(&NotificationCenter::shared(), &NotificationCenter::posted, this,
                [this](const QString& name, const QVariantMap&) { notificationPosted(name); });
}

void LibraryReconciler::sidebarShown()
{
    // Before the synced-container lookup ends the roots are incomplete, so the run is left to the
    // resolved notification.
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

void LibraryReconciler::storeNamesOfEarlierExports(const ExportManager::ExportScan& scan)
{
    // An incomplete scan could miss an export and store no name for it, so the step waits for a
    // complete one.
    if (m_store->exportNamesStored() || !scan.isComplete())
        return;
    for (const Lecture* lecture : ExportFolderNaming::storeNamesOfFoundExports(scan.entries, m_store->lectures()))
        qInfo("[Reconcile] '%s' keeps its export folder", qPrintable(*lecture->exportDirectoryName()));
    QString reason;
    // Save comes first and the mark is skipped when it fails, so a later complete scan tries
    // again.
    if (!m_store->save(&reason) || !m_store->markExportNamesStored(&reason))
        qWarning("[Reconcile] The names of the earlier export folders were not stored: %s", qPrintable(reason));
}

void LibraryReconciler::reconcileWithExportFolders()
{
    auto* watcher = new QFutureWatcher<ExportManager::ExportScan>(this);
    // The watcher is this object's child, so the handler runs on the GUI thread; close runs each
    // apply their own scan.
    connect(watcher, &QFutureWatcher<ExportManager::ExportScan>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const ExportManager::ExportScan scan = watcher->result();
        storeNamesOfEarlierExports(scan);
        const QStringList lines = LibraryReconciliation::applyExportFolderScan(
            scan, m_store->lectures(), m_store->folders(), [this](LectureFolder* folder) { m_store->insert(folder); }, m_isRunning);
        Q_EMIT reconciled(lines);
    });
    watcher->setFuture(QtConcurrent::run(&BackgroundWorkPool::shared(), &ExportManager::scanExportRoots));
}

} // namespace vellumark
