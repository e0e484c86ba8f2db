/*
 * List model that flattens the store's folders and lectures into one list of rows: an optional
 * new-folder row, each folder header followed by its lectures when expanded, an unfiled header
 * when folders exist, then the unfiled lectures, or a single placeholder row when there is
 * nothing. Store changes, app activation and remote changes are debounced into fetchData, which
 * copies the store's lists and rebuilds only when they differ, then rewires per-record signal
 * connections. Expanded, renaming and drop-target state live here and reach the delegate through
 * custom roles. Renaming, drop-target and record-field changes emit dataChanged for single rows,
 * while structural changes reset the whole model.
 */
#include "app/LibrarySidebarModel.h"

#include "app/FolderOrdering.h"
#include "app/LibraryStatisticsCounter.h"
#include "library/AppPaths.h"
#include "library/ExportDirectoryWatcher.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"
#include "library/NotificationCenter.h"
#include "library/SettingsAccessors.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QFutureWatcher>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

namespace vellumark {

using namespace std::chrono_literals;

namespace {

// Compares the pointer lists element by element: the same objects in the same order count as
// equal, so edits inside a record are not seen here and reach the model through the connections
// made in watchLectures and watchFolders.
template<typename Record>
bool sameRecords(const QList<Record*>& left, const QList<Record*>& right)
{
    return left == right;
}

} // namespace

// The debouncers call fetchData and reconcile once their delay runs out; the statistics counter is
// owned by the model and is given the transcripts directory through a callable.
LibrarySidebarModel::LibrarySidebarModel(LibraryStore& store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_fetchDebouncer([this] { fetchData(); })
    , m_reconcileDebouncer([this] { reconcile(); })
    , m_statistics(new LibraryStatisticsCounter([] { return AppPaths::transcriptsDirectory(); }, this))
{
    // The latest statistics are cached so readers get them without asking the counter.
    connect(m_statistics, &LibraryStatisticsCounter::statsChanged, this, [this] {
        m_stats = m_statistics->stats();
        Q_EMIT statsChanged();
    });
    // Store changes wait 100 ms, so a burst of edits leads to a single fetch.
    connect(&store, &LibraryStore::lecturesChanged, this, [this] { scheduleFetch(100ms); });
    connect(&store, &LibraryStore::foldersChanged, this, [this] { scheduleFetch(100ms); });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Coming back to the foreground refetches after 250 ms.
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                scheduleFetch(250ms);
        });
    }
    connect(&NotificationCenter::shared(), &NotificationCenter::posted, this, [this](const QString& name) {
        // Setting m_hasReconciled here stops handleAppear from running a second reconcile once the
        // cloud container is resolved.
        if (name == QLatin1String(AppPaths::cloudContainerResolvedNotification)) {
            m_hasReconciled = true;
            // The export root may now lie in the synced folder.
            startExportWatcher();
            reconcile();
        } else if (name == QLatin1String(ExportDirectoryWatcher::directoryDidChangeNotification)) {
            // Export-directory changes are gathered for a second before reconciling.
            m_reconcileDebouncer.schedule(1000ms);
        }
    });
    // With no lectures or folders fetched yet, this gives the single placeholder row.
    rebuildRows();
}

int LibrarySidebarModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: no index has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LibrarySidebarModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case kindRole: return QVariant::fromValue(row.kind);
    case lectureRole: return QVariant::fromValue<QObject*>(row.lecture);
    case folderRole: return QVariant::fromValue<QObject*>(row.folder);
    case indentRole:
        // Only lectures that belong to a folder are indented; unfiled lectures under the unfiled
        // header are not.
        return row.kind == RowKind::lecture && row.lecture->folderID() ? lectureIndentInFolder : 0;
    case expandedRole: return row.folder && m_expandedFolderIDs.contains(row.folder->id());
    // Counted by scanning every lecture on each call.
    case lectureCountRole: return row.folder ? int(lectures(*row.folder).size()) : 0;
    case statusRole: return row.lecture ? row.lecture->statusRaw() : QString();
    case renamingRole: return row.folder && m_renamingFolderID == row.folder->id();
    case dropTargetRole:
        if (row.kind == RowKind::unfiledHeader)
            return m_unfiledDropTargeted;
        // Only folder headers reach this comparison, so row.folder is set whenever it is
        // dereferenced.
        return row.kind == RowKind::folderHeader && m_dropTargetFolderID == row.folder->id();
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (row.lecture)
            return row.lecture->title();
        if (row.folder)
            return row.folder->name();
        return {};
    default: return {};
    }
}

Qt::ItemFlags LibrarySidebarModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Only lecture rows can be selected.
    if (m_rows.at(index.row()).kind == RowKind::lecture)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

int LibrarySidebarModel::rowOf(const Lecture* lecture) const
{
    // −1 for a lecture with no row, such as one inside a collapsed folder.
    return m_lectureRows.value(lecture, -1);
}

QList<Lecture*> LibrarySidebarModel::lectures(const LectureFolder& folder) const
{
    QList<Lecture*> result;
    for (Lecture* lecture : m_lectures) {
        if (lecture->folderID() == folder.id())
            result.append(lecture);
    }
    return result;
}

QList<Lecture*> LibrarySidebarModel::unfiledLectures() const
{
    QList<Lecture*> result;
    for (Lecture* lecture : m_lectures) {
        if (!lecture->folderID())
            result.append(lecture);
    }
    return result;
}

void LibrarySidebarModel::fetchData()
{
    // Counted on every call, including those that find nothing changed.
    ++m_fetchCount;
    const QList<Lecture*> lectures = m_store.lectures();
    const QList<LectureFolder*> folders = m_store.folders();
    // Both differences are taken before either list is replaced, so each comparison is made
    // against the old state.
    const bool lecturesDiffer = !sameRecords(lectures, m_lectures);
    const bool foldersDiffer = !sameRecords(folders, m_folders);
    if (lecturesDiffer)
        m_lectures = lectures;
    if (foldersDiffer)
        m_folders = folders;
    if (!lecturesDiffer && !foldersDiffer)
        return;
    if (lecturesDiffer)
        watchLectures();
    if (foldersDiffer)
        watchFolders();
    // Rows are rebuilt before listsChanged, so listeners already see the new rows; statistics are
    // only recomputed when the lecture list changed.
    rebuildRows();
    Q_EMIT listsChanged();
    if (lecturesDiffer)
        refreshStats();
}

// Fetches at once instead of through the debouncer, and reconciles only once: if cloud resolution
// finished before the notification could be handled, it is done here.
void LibrarySidebarModel::handleAppear()
{
    fetchData();
    startExportWatcher();
    if (!m_hasReconciled && AppPaths::isCloudResolutionComplete()) {
        m_hasReconciled = true;
        reconcile();
    }
}

// Reads the export root on the background pool with one read in flight at a time; any request made
// during a read sets a flag, and on completion that read's result is thrown away and one fresh
// read starts, so several requests collapse into one.
void LibrarySidebarModel::startExportWatcher()
{
    if (m_readingExportRoot) {
        m_exportRootReadAgain = true;
        return;
    }
    m_readingExportRoot = true;
    auto* read = new QFutureWatcher<QString>(this);
    connect(read, &QFutureWatcher<QString>::finished, this, [this, read] {
        // deleteLater, because the watcher is still emitting finished while this runs.
        read->deleteLater();
        m_readingExportRoot = false;
        if (std::exchange(m_exportRootReadAgain, false)) {
            startExportWatcher();
            return;
        }
        ExportDirectoryWatcher::shared().watch(read->result());
    });
    read->setFuture(QtConcurrent::run(&BackgroundWorkPool::shared(), &SettingsAccessors::exportRootURL));
}

void LibrarySidebarModel::scheduleFetch(std::chrono::milliseconds delay)
{
    m_fetchDebouncer.schedule(delay);
}

void LibrarySidebarModel::handleRemoteStoreChange()
{
    scheduleFetch(600ms);
}

// An unchanged set causes no reset; any change rebuilds every row, since rows of expanded folders
// appear or disappear.
void LibrarySidebarModel::setExpandedFolderIDs(const QSet<QUuid>& ids)
{
    if (ids == m_expandedFolderIDs)
        return;
    m_expandedFolderIDs = ids;
    rebuildRows();
    Q_EMIT expandedFolderIDsChanged();
}

void LibrarySidebarModel::toggleFolder(const QUuid& folderID)
{
    // A folder that is being renamed cannot be expanded or collapsed.
    if (m_renamingFolderID == folderID)
        return;
    QSet<QUuid> ids = m_expandedFolderIDs;
    // QSet::remove returns false when the ID was absent, so the same call collapses an expanded
    // folder and otherwise expands it.
    if (!ids.remove(folderID))
        ids.insert(folderID);
    setExpandedFolderIDs(ids);
}

void LibrarySidebarModel::setRenamingFolderID(const std::optional<QUuid>& folderID)
{
    if (folderID == m_renamingFolderID)
        return;
    // Both the old and the new folder row are repainted; updateFolderRow ignores an empty ID, so
    // clearing or setting for the first time is covered.
    const std::optional<QUuid> previous = m_renamingFolderID;
    m_renamingFolderID = folderID;
    updateFolderRow(previous);
    updateFolderRow(folderID);
    Q_EMIT renamingFolderChanged();
}

void LibrarySidebarModel::setDropTargetFolderID(const std::optional<QUuid>& folderID)
{
    if (folderID == m_dropTargetFolderID)
        return;
    const std::optional<QUuid> previous = m_dropTargetFolderID;
    m_dropTargetFolderID = folderID;
    updateFolderRow(previous);
    updateFolderRow(folderID);
}

void LibrarySidebarModel::setUnfiledDropTargeted(bool targeted)
{
    if (targeted == m_unfiledDropTargeted)
        return;
    m_unfiledDropTargeted = targeted;
    updateUnfiledRow();
}

// Drop-target, renaming and expanded state are cleared before the store removes the folder, so no
// state refers to it afterwards.
void LibrarySidebarModel::deleteFolder(LectureFolder* folder)
{
    if (!folder || folder->isDeleted())
        return;
    const QUuid id = folder->id();
    if (m_dropTargetFolderID == id)
        setDropTargetFolderID(std::nullopt);
    if (m_renamingFolderID == id)
        setRenamingFolderID(std::nullopt);
    if (m_expandedFolderIDs.contains(id)) {
        QSet<QUuid> ids = m_expandedFolderIDs;
        ids.remove(id);
        setExpandedFolderIDs(ids);
    }
    m_store.remove(folder);
}

void LibrarySidebarModel::updateFolderRow(const std::optional<QUuid>& folderID)
{
    if (!folderID)
        return;
    // Scans every row and emits for each matching folder header.
    for (int position = 0; position < m_rows.size(); ++position) {
        const Row& row = m_rows.at(position);
        if (row.kind == RowKind::folderHeader && row.folder->id() == *folderID)
            Q_EMIT dataChanged(index(position), index(position));
    }
}

void LibrarySidebarModel::updateUnfiledRow()
{
    for (int position = 0; position < m_rows.size(); ++position) {
        if (m_rows.at(position).kind == RowKind::unfiledHeader)
            Q_EMIT dataChanged(index(position), index(position));
    }
}

void LibrarySidebarModel::beginNewFolder()
{
    if (m_isCreatingFolder)
        return;
    m_isCreatingFolder = true;
    rebuildRows();
    Q_EMIT creatingFolderChanged();
}

LectureFolder* LibrarySidebarModel::commitNewFolder(const QString& draft)
{
    // An empty name after trimming creates nothing and returns null, yet the new-folder row is
    // still closed.
    const QString name = FolderOrdering::trimmedFolderName(draft);
    LectureFolder* created = nullptr;
    if (!name.isEmpty()) {
        created = new LectureFolder(name, 0);
        m_store.insert(created);
        FolderOrdering::orderAfterCreating(m_folders, created);
        QSet<QUuid> ids = m_expandedFolderIDs;
        ids.insert(created->id());
        // Assigned directly instead of through setExpandedFolderIDs; the rebuild comes from
        // cancelNewFolder when the new-folder row was showing.
        m_expandedFolderIDs = ids;
        Q_EMIT expandedFolderIDsChanged();
        Q_EMIT folderCreated(created);
    }
    cancelNewFolder();
    return created;
}

void LibrarySidebarModel::cancelNewFolder()
{
    if (!m_isCreatingFolder)
        return;
    m_isCreatingFolder = false;
    rebuildRows();
    Q_EMIT creatingFolderChanged();
}

void LibrarySidebarModel::rebuildRows()
{
    // Every rebuild is a full model reset.
    beginResetModel();
    m_rows.clear();
    m_lectureRows.clear();
    // With nothing to list and no folder being created, the list holds only the placeholder, which
    // shows syncing while isSyncing() is true.
    if (m_lectures.isEmpty() && m_folders.isEmpty() && !m_isCreatingFolder) {
        m_rows.append({isSyncing() ? RowKind::syncingPlaceholder : RowKind::emptyPlaceholder});
        endResetModel();
        return;
    }
    const auto addLecture = [this](Lecture* lecture) {
        // The index is recorded before appending, so it is the position of the new row.
        m_lectureRows.insert(lecture, int(m_rows.size()));
        m_rows.append({RowKind::lecture, lecture, nullptr});
    };
    if (m_isCreatingFolder)
        m_rows.append({RowKind::newFolder});
    // Lectures are grouped by folder in their store order; a lecture whose folder ID matches no
    // folder in m_folders gets no row.
    QHash<QUuid, QList<Lecture*>> byFolder;
    for (Lecture* lecture : m_lectures) {
        if (lecture->folderID())
            byFolder[*lecture->folderID()].append(lecture);
    }
    for (LectureFolder* folder : m_folders) {
        m_rows.append({RowKind::folderHeader, nullptr, folder});
        if (m_expandedFolderIDs.contains(folder->id())) {
            for (Lecture* lecture : byFolder.value(folder->id()))
                addLecture(lecture);
        }
    }
    // The unfiled header only appears when there are folders to set the unfiled lectures apart
    // from.
    if (!m_folders.isEmpty())
        m_rows.append({RowKind::unfiledHeader});
    for (Lecture* lecture : m_lectures) {
        if (!lecture->folderID())
            addLecture(lecture);
    }
    endResetModel();
}

void LibrarySidebarModel::watchLectures()
{
    // The old connections are dropped first, so each lecture in the new list ends up with exactly
    // one.
    for (const QMetaObject::Connection& connection : std::as_const(m_lectureConnections))
        disconnect(connection);
    m_lectureConnections.clear();
    m_lectureConnections.reserve(m_lectures.size());
    for (Lecture* lecture : std::as_const(m_lectures)) {
        m_lectureConnections.append(connect(lecture, &Lecture::changed, this, [this, lecture](LectureField field) {
            // An export was written: its root exists now, if it did not before.
            if (field == LectureField::statusRaw && lecture->status() == LectureStatus::complete)
                startExportWatcher();
            if (field == LectureField::folderID) {
                // Another folder: the rows move.
                rebuildRows();
                return;
            }
            // Only fields that can change what the row shows repaint it; others are ignored.
            if (field != LectureField::title && field != LectureField::statusRaw && field != LectureField::keyframeData
                && field != LectureField::duration)
                return;
            const int position = rowOf(lecture);
            if (position >= 0)
                Q_EMIT dataChanged(index(position), index(position));
        }));
    }
}

void LibrarySidebarModel::watchFolders()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_folderConnections))
        disconnect(connection);
    m_folderConnections.clear();
    m_folderConnections.reserve(m_folders.size());
    for (LectureFolder* folder : std::as_const(m_folders)) {
        m_folderConnections.append(connect(folder, &LectureFolder::changed, this, [this, folder](LectureFolderField field) {
            // Order comes from the store's list, so a refetch is scheduled instead of reordering
            // here.
            if (field == LectureFolderField::sortOrder) {
                // A new order shows with the next fetch.
                scheduleFetch(100ms);
                return;
            }
            // A renamed folder only needs its own header repainted.
            if (field == LectureFolderField::name)
                updateFolderRow(folder->id());
        }));
    }
}

void LibrarySidebarModel::refreshStats()
{
    // The key is taken from the same list that is handed to the counter.
    m_statsKey = LibraryStatistics::taskKey(m_lectures);
    m_statistics->setLectures(m_lectures);
}

void LibrarySidebarModel::reconcile()
{
    // With no handler set, reconciling does nothing.
    if (m_reconcileHandler)
        m_reconcileHandler();
}

} // namespace vellumark
