#include "app/LibraryDeletion.h"

#include "app/MediaDeletionGuard.h"
#include "export/ExportError.h"
#include "export/ExportFolderNaming.h"
#include "export/ExportFolderRecord.h"
#include "export/ExportManager.h"
#include "library/LectureFileCache.h"
#include "library/LibraryStore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QPointer>

namespace vellumark {

LibraryDeletion::LibraryDeletion(LibraryStore& store, Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_hooks(std::move(hooks))
{
}

std::optional<QString> LibraryDeletion::folderName(const Lecture& lecture) const
{
    if (!lecture.folderID())
        return std::nullopt;
    if (LectureFolder* folder = m_store.folder(*lecture.folderID()))
        return folder->name();
    return std::nullopt;
}

QCoro::Task<void> LibraryDeletion::deleteLecture(Lecture* lecture)
{
    if (!lecture)
        co_return;
    QList<Lecture*> targets;
    targets.append(lecture);
    co_await deleteLectures(targets, MediaFile::remove);
}

QCoro::Task<void> LibraryDeletion::deleteUnprocessedLectures(QList<Lecture*> lectures)
{
    QList<Lecture*> targets;
    for (Lecture* lecture : lectures) {
        if (lecture->statusRaw() != QLatin1String("complete"))
            targets.append(lecture);
    }
    co_await deleteLectures(targets, MediaFile::keep);
}

QCoro::Task<void> LibraryDeletion::deleteAllLectures(QList<Lecture*> lectures)
{
    co_await deleteLectures(lectures, MediaFile::keep);
}

namespace {

const QString removeMediaMark = QStringLiteral("remove_media");
const QString keepMediaMark = QStringLiteral("keep_media");

} // namespace

QCoro::Task<void> LibraryDeletion::deleteLectures(QList<Lecture*> lectures, MediaFile mediaFile)
{
    if (lectures.isEmpty())
        co_return;
    Q_EMIT lecturesDeleting(lectures);
    // Marked, and the marks stored, before anything is removed: a deletion
    // that a quit or a crash cuts short is finished at the next start.
    for (Lecture* lecture : lectures) {
        if (!lecture->isDeleted())
            lecture->setDeletionInProgress(mediaFile == MediaFile::remove ? removeMediaMark : keepMediaMark);
    }
    QString reason;
    if (!m_store.save(&reason))
        qWarning().noquote() << "[Vellumark] The deletion goes on, though it could not be recorded first:" << reason;
    QList<QPointer<Lecture>> targets;
    for (Lecture* lecture : lectures)
        targets.append(lecture);
    QPointer<LibraryDeletion> self(this);
    for (const QPointer<Lecture>& target : targets) {
        if (!target || target->isDeleted())
            continue;
        if (m_hooks.abortRunAndWait) {
            co_await m_hooks.abortRunAndWait(*target);
            if (!self)
                co_return;
            if (!target || target->isDeleted())
                continue;
        }
        removeLecture(*target, mediaFile);
    }
}

void LibraryDeletion::removeLecture(Lecture& target, MediaFile mediaFile)
{
    if (mediaFile == MediaFile::remove) {
        const std::optional<QString> media = target.localFilePath();
        if (media && MediaDeletionGuard::isInsideDownloads(*media, m_hooks.downloadsFolder))
            QFile::remove(*media);
    }
    // The lecture's folder in its library folder's directory and a copy
    // at the top of the root, when the lecture wrote one. A folder whose
    // record names another lecture (another library's on a shared root) is
    // not its own. Otherwise the folder is the lecture's when it stores the
    // folder's name (its first export began) or its export was written
    // before names were stored. A lecture that never exported owns none; its
    // date-and-title name may be another library's folder on a shared root.
    // A folder that another lecture still resolves to in that place, and
    // holds at least as strongly (a library whose lectures already share
    // one), stays; names that differ in letter case alone are one folder
    // only where the root takes them so.
    const std::optional<QString> folder = folderName(target);
    QList<std::optional<QString>> places{folder};
    if (folder)
        places.append(std::nullopt);
    for (const std::optional<QString>& place : places) {
        if (!m_hooks.deleteExport)
            break;
        QString parent;
        try {
            parent = ExportManager::exportRoot();
        } catch (const ExportError&) {
            break;
        }
        if (place)
            parent = QDir(parent).filePath(ExportManager::sanitizedDirectoryName(*place));
        if (ExportFolderNaming::claimStrength(target) == 0
            || ExportFolderRecord::read(QDir(parent).filePath(ExportManager::exportDirectoryName(target))).excludes(target.id()))
            continue;
        const ExportFolderNaming::OneFolderQuery isOneFolder = [&parent](const QString& name, const QString& otherName) {
            return ExportFolderNaming::namesAreOneItemIn(parent, name, otherName);
        };
        if (!ExportFolderNaming::isFolderHeldByAnother(target, m_store.lectures(), ExportFolderNaming::placeOfFolder(place), isOneFolder))
            m_hooks.deleteExport(target, place);
    }
    LectureFileCache::removeFiles(target.id());
    m_store.remove(&target);
}

int LibraryDeletion::finishInterruptedDeletions()
{
    int finished = 0;
    for (Lecture* lecture : m_store.lectures()) {
        const std::optional<QString> mark = lecture->deletionInProgress();
        if (!mark || lecture->isDeleted())
            continue;
        removeLecture(*lecture, *mark == removeMediaMark ? MediaFile::remove : MediaFile::keep);
        ++finished;
    }
    if (finished == 0)
        return 0;
    qInfo().noquote() << "[Vellumark] Finished" << finished << "lecture deletion(s) the last session had begun.";
    QString reason;
    if (!m_store.save(&reason))
        qWarning().noquote() << "[Vellumark] The finished deletions are not saved yet:" << reason;
    return finished;
}

} // namespace vellumark
