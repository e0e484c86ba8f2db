#pragma once

#include "export/ExportManager.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

namespace vellumark {

class Lecture;

// Where each lecture's export folder lies (synced storage, local or not
// found), looked up on a worker thread: the GUI thread copies each lecture's
// identifier, date added, title, stored folder name, claim on it and library
// folder; the export folder names are made and the folders listed off it. A
// lecture whose name another lecture holds more strongly in its place has no
// folder of its own (ExportFolderNaming::hasOwnFolderName) and is found
// nowhere; where lectures hold a name in several places, each is found in its
// own place only. A folder whose record names another lecture (another
// library's on a shared root) is not the lecture's. Looks again
// after every move of exports between the two storages. Only the newest
// lookup's result is kept.
class ExportLocationLookup : public QObject
{
    Q_OBJECT

public:
    explicit ExportLocationLookup(QObject* parent = nullptr);

    // Starts a lookup for the lectures; the last list given is looked up again
    // after an export move.
    void refresh(const QList<Lecture*>& lectures);
    // None until a lookup has found it.
    std::optional<ExportManager::ExportStorageLocation> location(const QUuid& lectureID) const;

Q_SIGNALS:
    void locationsChanged();

private:
    struct Entry
    {
        QUuid lectureID;
        QDateTime dateAdded;
        QString title;
        std::optional<QString> storedName;
        int claimStrength = 0;
        std::optional<QString> folderName;
    };

    void start();

    QList<Entry> m_entries;
    QHash<QUuid, ExportManager::ExportStorageLocation> m_locations;
    int m_generation = 0;
};

} // namespace vellumark
