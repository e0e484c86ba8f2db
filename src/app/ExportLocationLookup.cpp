#include "app/ExportLocationLookup.h"

#include "library/Lecture.h"
#include "library/NotificationCenter.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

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
    m_names.clear();
    for (const Lecture* lecture : lectures)
        m_names.insert(lecture->id(), ExportManager::exportDirectoryName(*lecture));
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
        if (generation != m_generation)
            return;
        m_locations = watcher->result();
        Q_EMIT locationsChanged();
    });
    watcher->setFuture(QtConcurrent::run([names = m_names] {
        Locations locations;
        for (auto entry = names.constBegin(); entry != names.constEnd(); ++entry)
            locations.insert(entry.key(), ExportManager::storageLocation(entry.value()));
        return locations;
    }));
}

} // namespace vellumark
