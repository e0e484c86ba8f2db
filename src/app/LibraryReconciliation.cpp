#include "app/LibraryReconciliation.h"

#include "export/ExportFolderNaming.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cstdio>

namespace vellumark {

namespace {

void emitLine(QStringList& lines, const QString& line)
{
    lines.append(line);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const QString completeText = QStringLiteral("complete");
const QString missingText = QStringLiteral("missing");

} // namespace

QString LibraryReconciliation::lectureDirectoryName(const Lecture& lecture)
{
    return ExportManager::exportDirectoryName(lecture).normalized(QString::NormalizationForm_C);
}

QString LibraryReconciliation::folderDirectoryName(const QString& folderName)
{
    return ExportManager::sanitizedDirectoryName(folderName).normalized(QString::NormalizationForm_C);
}

bool LibraryReconciliation::hasLocalMediaFile(const Lecture& lecture)
{
    const std::optional<QString> path = lecture.localFilePath();
    return path && !path->isEmpty() && QFileInfo::exists(*path);
}

QStringList LibraryReconciliation::applyExportFolderScan(const ExportManager::ExportScan& scan, const QList<Lecture*>& lectures,
                                                         const QList<LectureFolder*>& folders, const FolderInserter& insertFolder,
                                                         const RunningQuery& isRunning)
{
    QStringList lines;
    const auto running = [&](const Lecture* lecture) { return isRunning && isRunning(lecture->id()); };

    // Lectures that come to one name: the folder is matched to the one that
    // holds the name most strongly (stores it, else was exported), among
    // equals to the later one in the list.
    QHash<QString, Lecture*> index;
    for (Lecture* lecture : lectures) {
        const QString name = lectureDirectoryName(*lecture);
        const auto held = index.constFind(name);
        if (held == index.constEnd()
            || ExportFolderNaming::claimStrength(*lecture) >= ExportFolderNaming::claimStrength(**held))
            index.insert(name, lecture);
    }

    QSet<QUuid> found;
    QList<LectureFolder*> workingFolders = folders;
    for (const ExportManager::DiskExportEntry& entry : scan.entries) {
        Lecture* lecture = index.value(entry.lectureDirName.normalized(QString::NormalizationForm_C));
        if (!lecture)
            continue;
        found.insert(lecture->id());
        if (running(lecture))
            continue;

        if (lecture->statusRaw() == missingText) {
            emitLine(lines, QStringLiteral("[Reconcile] Export found for '%1' — restoring .complete").arg(entry.lectureDirName));
            lecture->setStatusRaw(completeText);
        }

        if (!entry.folderName) {
            if (lecture->folderID()) {
                emitLine(lines, QStringLiteral("[Reconcile] '%1' → unfiled").arg(entry.lectureDirName));
                lecture->setFolderID(std::nullopt);
            }
            continue;
        }

        const QString& directoryName = *entry.folderName;
        const QString wanted = directoryName.normalized(QString::NormalizationForm_C);
        LectureFolder* folder = nullptr;
        for (LectureFolder* candidate : std::as_const(workingFolders)) {
            if (folderDirectoryName(candidate->name()) == wanted) {
                folder = candidate;
                break;
            }
        }
        if (!folder) {
            folder = new LectureFolder(directoryName, static_cast<int>(workingFolders.size()));
            insertFolder(folder);
            workingFolders.append(folder);
            emitLine(lines, QStringLiteral("[Reconcile] Created folder '%1' from disk").arg(directoryName));
        }
        if (lecture->folderID() != folder->id()) {
            emitLine(lines, QStringLiteral("[Reconcile] '%1' → folder '%2'").arg(entry.lectureDirName, directoryName));
            lecture->setFolderID(folder->id());
        }
    }

    if (!scan.isComplete())
        return lines;
    for (Lecture* lecture : lectures) {
        if (lecture->statusRaw() != completeText || found.contains(lecture->id()) || running(lecture))
            continue;
        const QString name = ExportManager::exportDirectoryName(*lecture);
        if (hasLocalMediaFile(*lecture)) {
            emitLine(lines, QStringLiteral("[Reconcile] Export missing for '%1' → missing").arg(name));
            lecture->setStatusRaw(missingText);
        } else {
            emitLine(lines, QStringLiteral("[Reconcile] Export not yet synced for '%1' — keeping .complete").arg(name));
        }
    }
    return lines;
}

} // namespace vellumark
