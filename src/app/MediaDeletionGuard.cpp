/*
 * Decides whether a media path lies strictly inside the downloads folder by comparing canonical
 * paths.
 */
#include "app/MediaDeletionGuard.h"

#include <QDir>
#include <QFileInfo>

namespace vellumark::MediaDeletionGuard {

bool isInsideDownloads(const QString& mediaPath, const QString& downloadsFolder)
{
    if (mediaPath.isEmpty() || downloadsFolder.isEmpty())
        return false;
    const QString file = QFileInfo(mediaPath).canonicalFilePath();
    const QString folder = QFileInfo(downloadsFolder).canonicalFilePath();
    if (file.isEmpty() || folder.isEmpty())
        return false;
    // Appending '/' stops a sibling such as "downloads-old" from matching, and a folder path that
    // already ends in '/' is kept as it is.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return file.startsWith(prefix) && file.size() > prefix.size();
}

} // namespace vellumark::MediaDeletionGuard
