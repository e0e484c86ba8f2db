/*
 * Builds the path of the application's folder under the system's generic data location, and the
 * path of the library database inside it.
 */
#include "library/LibraryLocations.h"

#include <QDir>
#include <QStandardPaths>

namespace vellumark::LibraryLocations {

QString applicationDataFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QLatin1String(applicationIdentifier));
}

QString localDatabasePath()
{
    return QDir(applicationDataFolder()).filePath(QStringLiteral("Library.sqlite"));
}

} // namespace vellumark::LibraryLocations
