/*
 * Keeps a copy of each lecture's naming data and works out export storage locations on the
 * background pool; a QFutureWatcher delivers the result back on this object's thread. refresh
 * replaces the copy and starts a lookup, and an export-moved notification starts another on the
 * same copy. Each start raises a generation counter, and a finished lookup that is no longer the
 * newest is dropped.
 */
#include "app/ExportLocationLookup.h"

#include "export/ExportFolderNaming.h"
#include "library/Lecture.h"
#include "library/NotificationCenter.h"
#include "platform/threads/BackgroundWorkPool.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace vellumark {

using Locations = QHash<QUuid, ExportManager::ExportStorageLocation>;

ExportLocationLookup::ExportLocationLookup(QObject* parent)
    : QObject(parent)
{
    connect(&NotificationCenter::shared(), &NotificationCenter::posted, this, [this](const QString& name, const QVariantMap&) {
        if (name == QLatin1String(ExportManager::exportStorageMovedNotification))
            start();
    });
}

void ExportLocationLookup::refresh(const QList<Lecture*>& lectures)
{
    // Lecture data is copied here, on the calling thread, so the worker never touches Lecture
    // objects.
    m_entries.clear();
    m_entries.reserve(lectures.size());
    for (const Lecture* lecture : lectures)
        m_entries.append({lecture->id(), lecture->dateAdded(), lecture->title(), lecture->exportDirectoryName(),
                          ExportFolderNaming::claimStrength(*lecture), ExportFolderNaming::libraryFolderName(*lecture)});
    start();
}

std::optional<ExportManager::ExportStorageLocation> ExportLocationLookup::location(const QUuid& lectureID) const
{
    const auto found = m_locations.constFind(lectureID);
    if (found == m_locations.constEnd())
        return std::nullopt;
    return *found;
}

void ExportLocationLookup::start()
{
    const int generation = ++m_generation;
    auto* watcher = new QFutureWatcher<Locations>(this);
    connect(watcher, &QFutureWatcher<Locations>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        // An older lookup that finishes after a newer one started leaves m_locations alone.
        // Example: if lookups 3 and 4 overlap, only 4's result is stored.
        if (generation != m_generation)
            return;
        m_locations = watcher->result();
        Q_EMIT locationsChanged();
    });
    // The entries are captured by value, so a later refresh cannot change the list a running
    // lookup reads.
    watcher->setFuture(QtConcurrent::run(&BackgroundWorkPool::shared(), [entries = m_entries] {
        QList<ExportFolderNaming::NameClaim> claims;
        for (const Entry& entry : entries)
            claims.append({ExportManager::exportDirectoryName(entry.dateAdded, entry.title, entry.storedName), entry.claimStrength,
                           ExportFolderNaming::placeOfFolder(entry.folderName)});
        const QList<ExportFolderNaming::Ownership> ownerships = ExportFolderNaming::ownerships(claims);
        Locations locations;
        for (qsizetype index = 0; index < entries.size(); ++index) {
            const ExportFolderNaming::Ownership& ownership = ownerships.at(index);
            const QString& name = claims.at(index).name;
            ExportManager::ExportStorageLocation location = ExportManager::ExportStorageLocation::none;
            const Entry& entry = entries.at(index);
            // Only an entry that owns its folder gets a location. When the name is shared across
            // places, the lookup is narrowed to the entry's library folder; otherwise the location
            // stays none.
            if (ownership.ownFolder && ownership.sharedAcrossPlaces)
                location = ExportManager::storageLocation(entry.folderName, name, entry.lectureID);
            else if (ownership.ownFolder)
                location = ExportManager::storageLocation(name, entry.lectureID);
            locations.insert(entry.lectureID, location);
        }
        return locations;
    }));
}

} // namespace vellumark
