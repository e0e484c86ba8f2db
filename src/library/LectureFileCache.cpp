#include "library/LectureFileCache.h"

#include "library/AppPaths.h"
#include "library/AbandonedTemporaries.h"
#include "library/AtomicFileWriter.h"
#include "library/JsonCoding.h"
#include "library/LibraryStore.h"
#include "library/PlayerRewrapCache.h"
#include "platform/lifetime/SharedInstances.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>
#include <QWaitCondition>

#include <memory>

namespace vellumark {

namespace {

// The names of the mirror files: an upper-case identifier and the kind's extension.
bool isMirrorFileName(const QByteArray& name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.(json|jpg|md)$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

// A failed write leaves the earlier file as it was. What killed writes left
// in the folder goes first, of earlier versions too: a mirror file's name is
// a lecture's identifier, which no one else's file has by chance.
void writeFile(const QByteArray& data, const QString& folderPath, const QString& name)
{
    QDir().mkpath(folderPath);
    AbandonedTemporaries::remove(folderPath, {}, isMirrorFileName, AbandonedTemporaries::EarlierForm::removedToo);
    AtomicFileWriter::write(QDir(folderPath).filePath(name), data);
}

// The thread of the background writes: one, so that they land in the order
// they were queued; and a count of those not yet done, for the writes and
// removals made directly to wait for.
class BackgroundWriter;
BackgroundWriter& backgroundWriter();

class BackgroundWriter
{
public:
    BackgroundWriter() { m_pool.setMaxThreadCount(1); }
    // Writes still queued at exit are made before the members they use go.
    ~BackgroundWriter() { m_pool.waitForDone(); }

    QFuture<void> write(const QByteArray& data, const QString& folderPath, const QString& name)
    {
        // The future is the promise's, not the job's: waiting for it never
        // runs the job on the waiting thread, ahead of those queued before it.
        auto promise = std::make_shared<QPromise<void>>();
        QFuture<void> future = promise->future();
        promise->start();
        {
            QMutexLocker locker(&m_mutex);
            ++m_pending;
        }
        // A test waits for the writes of its case before the next one.
        SharedInstances::add([] { backgroundWriter().waitUntilIdle(); });
        m_pool.start([this, promise, data, folderPath, name] {
            writeFile(data, folderPath, name);
            promise->finish();
            QMutexLocker locker(&m_mutex);
            if (--m_pending == 0)
                m_idle.wakeAll();
        });
        return future;
    }

    void waitUntilIdle()
    {
        QMutexLocker locker(&m_mutex);
        while (m_pending > 0)
            m_idle.wait(&m_mutex);
    }

private:
    QThreadPool m_pool;
    QMutex m_mutex;
    QWaitCondition m_idle;
    int m_pending = 0;
};

BackgroundWriter& backgroundWriter()
{
    static BackgroundWriter writer;
    return writer;
}

} // namespace

QString LectureFileCache::fileName(const QUuid& id, const QString& fileExtension)
{
    return JsonCoding::uuidText(id) + fileExtension;
}

QString LectureFileCache::filePath(const QString& folder, const QUuid& id, const QString& fileExtension)
{
    return QDir(folder).filePath(fileName(id, fileExtension));
}

std::optional<QByteArray> LectureFileCache::read(const QString& path)
{
    return LibraryStore::readExternalFile(path, LibraryStore::MissingFile::expected);
}

bool LectureFileCache::canRead(const QString& path)
{
    return LibraryStore::canReadExternalFile(path);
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
    backgroundWriter().waitUntilIdle();
    writeFile(data, folder(), fileName(id, fileExtension));
}

QFuture<void> LectureFileCache::writeTranscriptInBackground(const QByteArray& data, const QUuid& id)
{
    return backgroundWriter().write(data, AppPaths::transcriptsDirectory(), fileName(id, QStringLiteral(".json")));
}

QFuture<void> LectureFileCache::writeKeyframeInBackground(const QByteArray& data, const QUuid& id)
{
    return backgroundWriter().write(data, AppPaths::keyframesDirectory(), fileName(id, QStringLiteral(".jpg")));
}

QFuture<void> LectureFileCache::writeConsolidatedInBackground(const QByteArray& data, const QUuid& id)
{
    return backgroundWriter().write(data, AppPaths::consolidatedDirectory(), fileName(id, QStringLiteral(".md")));
}

void LectureFileCache::removeFiles(const QUuid& id)
{
    backgroundWriter().waitUntilIdle();
    QFile::remove(QDir(AppPaths::transcriptsDirectory()).filePath(fileName(id, QStringLiteral(".json"))));
    QFile::remove(QDir(AppPaths::keyframesDirectory()).filePath(fileName(id, QStringLiteral(".jpg"))));
    QFile::remove(QDir(AppPaths::consolidatedDirectory()).filePath(fileName(id, QStringLiteral(".md"))));
    // A link in place of the screenshot folder goes, never what it points at.
    const QString screenshots = QDir(AppPaths::screenshotsDirectory()).filePath(JsonCoding::uuidText(id));
    if (QFileInfo(screenshots).isSymLink())
        QFile::remove(screenshots);
    else
        QDir(screenshots).removeRecursively();
    PlayerRewrapCache::remove(id);
}

} // namespace vellumark
