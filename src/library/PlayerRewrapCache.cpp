/*
 * Works out where a lecture's rewrapped videos are cached and clears them out. pathFor hashes the
 * video's absolute path, size and modification time into a 16-hex-digit key. isRewrapName accepts
 * exactly that name form, so cleanup touches only files pathFor could have named. Neither cleanup
 * goes through a symbolic link standing in the folder's place.
 */
#include "library/PlayerRewrapCache.h"

#include "library/AbandonedTemporaries.h"
#include "library/JsonCoding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vellumark {

QString PlayerRewrapCache::lectureFolder(const QUuid& lectureID)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/io.tessolin.Vellumark/player/")
        + JsonCoding::uuidText(lectureID);
}

std::optional<QString> PlayerRewrapCache::pathFor(const QUuid& lectureID, const QString& videoPath)
{
    const QFileInfo video(videoPath);
    if (!video.isFile())
        return std::nullopt;
    const QByteArray identity = QFile::encodeName(video.absoluteFilePath()) + '\n' + QByteArray::number(video.size()) + '\n'
        + QByteArray::number(video.lastModified().toMSecsSinceEpoch());
    // The first 16 of the digest's lowercase hex digits; a new size or modification time gives a
    // different key.
    const QString key = QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(16));
    return lectureFolder(lectureID) + QLatin1Char('/') + key + QStringLiteral(".mp4");
}

bool PlayerRewrapCache::isRewrapName(const QByteArray& name)
{
    // Lowercase only, as toHex produces; other names in the folder are left alone.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}\\.mp4$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

void PlayerRewrapCache::removeLeftovers(const QUuid& lectureID, const QString& kept)
{
    const QString folder = lectureFolder(lectureID);
    if (QFileInfo(folder).isSymLink())
        return;
    AbandonedTemporaries::remove(folder, {}, &PlayerRewrapCache::isRewrapName);
    const QDir directory(folder);
    // System and Hidden also list dot-named entries and broken links; the name check still limits
    // what is removed.
    for (const QString& entry : directory.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
        if (entry != kept && isRewrapName(QFile::encodeName(entry)))
            QFile::remove(directory.filePath(entry));
    }
}

void PlayerRewrapCache::remove(const QUuid& lectureID)
{
    const QString folder = lectureFolder(lectureID);
    if (QFileInfo(folder).isSymLink()) {
        // Removes the link itself, not what it points at.
        QFile::remove(folder);
        return;
    }
    // An empty kept name matches no entry, so every rewrap goes.
    removeLeftovers(lectureID, QString());
    // Left when something else is in it, a write under way in another
    // process among it.
    QDir().rmdir(folder);
}

} // namespace vellumark
