#include "library/LectureFileCache.h"

#include "library/AppPaths.h"
#include "library/JsonCoding.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace vellumark {

QString LectureFileCache::fileName(const QUuid& id, const QString& fileExtension)
{
    return JsonCoding::uuidText(id) + fileExtension;
}

void LectureFileCache::writeTranscript(const QByteArray& data, const QUuid& id)
{
    write(data, id, &AppPaths::transcriptsDirectory, QStringLiteral(".json"));
}

void LectureFileCache::writeKeyframe(const QByteArray& data, const QUuid& id)
{
    write(data, id, &AppPaths::keyframesDirectory, QStringLiteral(".jpg"));
}

void LectureFileCache::writeConsolidated(const QByteArray& data, const QUuid& id)
{
    write(data, id, &AppPaths::consolidatedDirectory, QStringLiteral(".md"));
}

void LectureFileCache::write(const QByteArray& data, const QUuid& id, FolderAccessor folder,
                             const QString& fileExtension)
{
    const QString folderPath = folder();
    QDir().mkpath(folderPath);
    QSaveFile file(QDir(folderPath).filePath(fileName(id, fileExtension)));
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

void LectureFileCache::removeFiles(const QUuid& id)
{
    QFile::remove(QDir(AppPaths::transcriptsDirectory()).filePath(fileName(id, QStringLiteral(".json"))));
    QFile::remove(QDir(AppPaths::keyframesDirectory()).filePath(fileName(id, QStringLiteral(".jpg"))));
    QFile::remove(QDir(AppPaths::consolidatedDirectory()).filePath(fileName(id, QStringLiteral(".md"))));
    QDir(QDir(AppPaths::screenshotsDirectory()).filePath(JsonCoding::uuidText(id))).removeRecursively();
}

} // namespace vellumark
