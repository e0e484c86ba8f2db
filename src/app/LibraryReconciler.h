#pragma once

#include "app/LibraryReconciliation.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace vellumark {

class LibraryStore;

// Starts reconciliation runs for the sidebar: once when the sidebar is first
// shown after the synced-container lookup, on every end of that lookup, and
// one second after the last of a burst of export-folder changes. A run lists
// the export roots on a worker thread and applies the result on the GUI
// thread in one piece; the first complete one in a library written before
// every export stored its folder's name first stores the names of the
// exports it found.
class LibraryReconciler : public QObject
{
    Q_OBJECT

public:
    static constexpr int debounceMilliseconds = 1000;
    // Who starts runs: the reconciler itself on the notifications, or only
    // its owner (a sidebar model that keeps the triggers) through
    // reconcileWithExportFolders().
    enum class Triggers { notifications, caller };

    // The store must outlive the reconciler. The query tells which lectures the
    // pipeline is running; they are left as they are.
    LibraryReconciler(LibraryStore* store, LibraryReconciliation::RunningQuery isRunning, QObject* parent = nullptr,
                      Triggers triggers = Triggers::notifications);

    bool hasReconciled() const { return m_hasReconciled; }
    bool isDebouncing() const { return m_debounce.isActive(); }

    // The sidebar was shown (after its first fetch).
    void sidebarShown();
    // Starts one run now.
    void reconcileWithExportFolders();

Q_SIGNALS:
    // A run has applied its scan; the lines it printed.
    void reconciled(const QStringList& logLines);

private:
    void notificationPosted(const QString& name);
    // Once for a library written before every export stored its folder's
    // name, over the first scan that listed every root: the exported
    // lectures whose exports were found store their names (ExportFolderNaming::
    // storeNamesOfFoundExports), which is saved and marked in the library.
    void storeNamesOfEarlierExports(const ExportManager::ExportScan& scan);

    LibraryStore* m_store;
    LibraryReconciliation::RunningQuery m_isRunning;
    QTimer m_debounce;
    bool m_hasReconciled = false;
};

} // namespace vellumark
