#pragma once

#include "app/Debouncer.h"
#include "app/LibraryStatistics.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

namespace vellumark {

class Lecture;
class LectureFolder;
class LibraryStatisticsCounter;
class LibraryStore;

// The library sidebar's list as one flat row model: the new-folder row while
// it is open, each folder's header and, when the folder is expanded, its
// lectures, then the unfiled header (when there are folders) and the
// lectures of no folder; an empty library shows one placeholder row.
//
// It keeps its own copies of the lecture and folder lists and fetches them
// again after changes, debounced per kind of change: 0.1 s after local
// changes, 0.6 s after changes made outside this process, 0.25 s after the
// application became active. The lists are replaced only when the sequence
// of records changes; a record's own edits update its row in place.
//
// Rows carry their kind and record as roles, so a delegate (or a later row
// type) draws them without asking the model for anything else.
class LibrarySidebarModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class RowKind { emptyPlaceholder, syncingPlaceholder, newFolder, folderHeader, unfiledHeader, lecture };
    Q_ENUM(RowKind)

    enum Role {
        kindRole = Qt::UserRole + 1,
        lectureRole, // Lecture* as QObject*
        folderRole,  // LectureFolder* as QObject*
        indentRole,  // leading indent in pixels
        expandedRole,
        lectureCountRole,
        statusRole, // the lecture's status text
        renamingRole,   // a folder row whose name is being edited in place
        dropTargetRole, // a folder row or the unfiled header under a drag that it would take
    };

    struct Row
    {
        RowKind kind = RowKind::emptyPlaceholder;
        Lecture* lecture = nullptr;
        LectureFolder* folder = nullptr;
    };

    static constexpr int lectureIndentInFolder = 26;

    explicit LibrarySidebarModel(LibraryStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Row& row(int position) const { return m_rows.at(position); }
    int rowOf(const Lecture* lecture) const;

    // Lists, newest lecture first and folders in sidebar order.
    const QList<Lecture*>& lectures() const { return m_lectures; }
    const QList<LectureFolder*>& folders() const { return m_folders; }
    QList<Lecture*> lectures(const LectureFolder& folder) const;
    QList<Lecture*> unfiledLectures() const;

    // Fetches both lists now.
    void fetchData();
    // The sidebar comes on screen: a fetch, the export-folder watcher, then
    // the reconciliation once the synced-folder lookup has ended.
    void handleAppear();
    // Points the application's one export-folder watcher at the export root,
    // whose path is read off the GUI thread; a root watched already keeps its
    // watch. Runs on every appearance, when the synced folder is found and
    // when a lecture's export is complete (the root may exist only from then
    // on). Requests made while a read runs give one more read after it.
    void startExportWatcher();
    void scheduleFetch(std::chrono::milliseconds delay);
    // Changes made outside this process: no source on this platform.
    void handleRemoteStoreChange();
    Debouncer& fetchDebouncer() { return m_fetchDebouncer; }
    Debouncer& reconcileDebouncer() { return m_reconcileDebouncer; }
    int fetchCount() const { return m_fetchCount; }

    QSet<QUuid> expandedFolderIDs() const { return m_expandedFolderIDs; }
    void setExpandedFolderIDs(const QSet<QUuid>& ids);
    // Ignored for the folder whose name is being edited.
    void toggleFolder(const QUuid& folderID);

    // The folder whose name is being edited in place; one at a time.
    std::optional<QUuid> renamingFolderID() const { return m_renamingFolderID; }
    void setRenamingFolderID(const std::optional<QUuid>& folderID);

    // The row under a drag: a folder, or the unfiled header.
    std::optional<QUuid> dropTargetFolderID() const { return m_dropTargetFolderID; }
    void setDropTargetFolderID(const std::optional<QUuid>& folderID);
    bool isUnfiledDropTargeted() const { return m_unfiledDropTargeted; }
    void setUnfiledDropTargeted(bool targeted);

    // Deletes the folder record and forgets its expansion, rename and drag
    // state; the lectures that name it are left as they are.
    void deleteFolder(LectureFolder* folder);

    bool isCreatingFolder() const { return m_isCreatingFolder; }
    void beginNewFolder();
    // Makes the folder named by the draft (spaces and tabs trimmed), sorts
    // every folder by name and opens the new one; an empty name makes
    // nothing. Closes the row either way. Returns the new folder.
    LectureFolder* commitNewFolder(const QString& draft);
    void cancelNewFolder();

    // No event of this platform reports a sync: the indicator stays off.
    bool isSyncing() const { return false; }

    // The footer's figures. They follow the list and every lecture's status,
    // duration, transcript and screenshots; one lecture's change counts that
    // lecture again, not the library.
    LibraryStats stats() const { return m_stats; }
    // Every lecture's id in list order: what the figures were last asked for.
    QString statsKey() const { return m_statsKey; }
    LibraryStatisticsCounter& statisticsCounter() const { return *m_statistics; }

    // Reconciliation with the export folders, run by the sidebar's rows'
    // owner; started on appear (once the synced-folder lookup ended), on
    // every "AppPathsCloudContainerResolved" and 1.0 s after the export
    // folder last changed.
    void setReconcileHandler(std::function<void()> handler) { m_reconcileHandler = std::move(handler); }

Q_SIGNALS:
    void listsChanged();
    void statsChanged();
    void expandedFolderIDsChanged();
    void creatingFolderChanged();
    void folderCreated(vellumark::LectureFolder* folder);
    void renamingFolderChanged();

private:
    void rebuildRows();
    void watchLectures();
    void watchFolders();
    void refreshStats();
    void reconcile();
    void updateFolderRow(const std::optional<QUuid>& folderID);
    void updateUnfiledRow();

    LibraryStore& m_store;
    QList<Lecture*> m_lectures;
    QList<LectureFolder*> m_folders;
    QList<Row> m_rows;
    QHash<const Lecture*, int> m_lectureRows;
    QSet<QUuid> m_expandedFolderIDs;
    bool m_isCreatingFolder = false;
    std::optional<QUuid> m_renamingFolderID;
    std::optional<QUuid> m_dropTargetFolderID;
    bool m_unfiledDropTargeted = false;
    bool m_hasReconciled = false;
    bool m_readingExportRoot = false;
    bool m_exportRootReadAgain = false;
    Debouncer m_fetchDebouncer;
    Debouncer m_reconcileDebouncer;
    int m_fetchCount = 0;
    LibraryStatisticsCounter* m_statistics = nullptr;
    LibraryStats m_stats;
    QString m_statsKey;
    QList<QMetaObject::Connection> m_lectureConnections;
    QList<QMetaObject::Connection> m_folderConnections;
    std::function<void()> m_reconcileHandler;
};

} // namespace vellumark
