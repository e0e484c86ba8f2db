#pragma once

#include "export/ExportManager.h"

#include <QHash>
#include <QObject>
#include <QUuid>

namespace vellumark {

class Lecture;

// Where each lecture's export folder lies (synced storage, local or not
// found), looked up on a worker thread: the names are taken on the GUI
// thread, the folders listed off it. Looks again after every move of exports
// between the two storages. Only the newest lookup's result is kept.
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
    void start();

    QHash<QUuid, QString> m_names;
    QHash<QUuid, ExportManager::ExportStorageLocation> m_locations;
    int m_generation = 0;
};

} // namespace vellumark
