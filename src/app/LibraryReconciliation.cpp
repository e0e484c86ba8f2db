/*
 * Decides one reconciliation pass in memory over a scan of the export roots. Entries are first
 * tied to lectures through their folder records, then recordless entries through NFC names and
 * claim strength, per place where a name is shared; lectureOfEntry joins these maps into one
 * answer per entry. The main loop fixes the status and library folder of each matched lecture that
 * is not running, creating folders through the inserter. A complete scan then marks unfound
 * complete lectures missing. Each change is logged through emitLine.
 */
#include "app/LibraryReconciliation.h"

#include "export/ExportFolderNaming.h"
#include "export/ExportFolderRecord.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cstdio>

namespace vellumark {

namespace {

// Each line goes to the caller's list and to standard output, flushed at once, so it is written
// out in the order the changes are made.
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

// Disk names are normalized to NFC the same way below, so a title held in decomposed form still
// matches its folder.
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

    // A lecture's place: the directory of its library folder, none at the top.
    QHash<QUuid, QString> folderDirectories;
    for (const LectureFolder* folder : folders)
        folderDirectories.insert(folder->id(), folderDirectoryName(folder->name()));
    // A lecture whose folder ID names no folder in the list counts as being at the top, like an
    // unfiled one.
    const auto placeOf = [&](const Lecture* lecture) -> std::optional<QString> {
        if (!lecture->folderID() || !folderDirectories.contains(*lecture->folderID()))
            return std::nullopt;
        return folderDirectories.value(*lecture->folderID());
    };
    const auto placeOfEntry = [](const ExportManager::DiskExportEntry& entry) -> std::optional<QString> {
        if (!entry.folderName)
            return std::nullopt;
        return entry.folderName->normalized(QString::NormalizationForm_C);
    };

    // Lectures that come to one name: a folder is matched to the one that
    // holds the name most strongly (stores it, else was exported), among
    // equals to the later one in the list. Where lectures hold the name in
    // several places, each place's folder is matched to its own lecture
    // only; else the holder takes the folder in its own place when there is
    // one, otherwise the first one found.
    QHash<QString, QList<Lecture*>> lecturesOfName;
    for (Lecture* lecture : lectures)
        lecturesOfName[lectureDirectoryName(*lecture)].append(lecture);

    // A folder's record comes first: a folder whose record names a lecture
    // of its name is that lecture's (the one in the lecture's own place
    // where it has two), and one whose record names another lecture
    // (another library's on a shared root) or cannot be read is no lecture's
    // here. Folders without a record go by their names, as above; one that
    // would go to a lecture whose recorded folder was found goes to none.
    QHash<Lecture*, qsizetype> recordedEntryOf;
    // Example: a lecture filed in Math whose recorded folder is found at the top (index 0) and in
    // Math (index 3) first takes 0; then 3 replaces it, since 3 lies in the lecture's place and 0
    // does not.
    for (qsizetype index = 0; index < scan.entries.size(); ++index) {
        const ExportManager::DiskExportEntry& entry = scan.entries.at(index);
        if (entry.record.state != ExportFolderRecord::Reading::State::lecture)
            continue;
        // Only lectures of the folder's name are checked, so a record naming a lecture of another
        // name ties the folder to nobody.
        for (Lecture* lecture : lecturesOfName.value(entry.lectureDirName.normalized(QString::NormalizationForm_C))) {
            if (!entry.record.isOf(lecture->id()))
                continue;
            const auto chosen = recordedEntryOf.constFind(lecture);
            if (chosen == recordedEntryOf.constEnd()
                || (placeOfEntry(entry) == placeOf(lecture) && placeOfEntry(scan.entries.at(*chosen)) != placeOf(lecture)))
                recordedEntryOf.insert(lecture, index);
        }
    }
    // With a place, only candidates in that place count and the result may be null; the >= lets a
    // later candidate of equal strength replace the holder.
    const auto holderAmong = [&](const QList<Lecture*>& candidates, const std::optional<QString>* place) {
        Lecture* holder = nullptr;
        for (Lecture* candidate : candidates) {
            if (place && placeOf(candidate) != *place)
                continue;
            if (!holder || ExportFolderNaming::claimStrength(*candidate) >= ExportFolderNaming::claimStrength(*holder))
                holder = candidate;
        }
        return holder;
    };
    QSet<QString> sharedNames;
    // A name is shared when lectures of positive claim strength hold it in at least two places,
    // the top counting as one; lectures of strength zero do not count.
    for (auto named = lecturesOfName.cbegin(); named != lecturesOfName.cend(); ++named) {
        QSet<QString> places;
        for (const Lecture* lecture : named.value()) {
            if (ExportFolderNaming::claimStrength(*lecture) > 0)
                places.insert(u'/' + placeOf(lecture).value_or(QString()));
        }
        if (places.size() > 1)
            sharedNames.insert(named.key());
    }
    QHash<QString, qsizetype> entryOfName;
    for (qsizetype index = 0; index < scan.entries.size(); ++index) {
        const QString name = scan.entries.at(index).lectureDirName.normalized(QString::NormalizationForm_C);
        // Entries with a record, with a name no lecture has, or with a shared name get nothing
        // here; shared names are matched per place in lectureOfEntry.
        if (scan.entries.at(index).record.state != ExportFolderRecord::Reading::State::absent || !lecturesOfName.contains(name)
            || sharedNames.contains(name))
            continue;
        const std::optional<QString> holderPlace = placeOf(holderAmong(lecturesOfName.value(name), nullptr));
        const auto chosen = entryOfName.constFind(name);
        // As with records, the first entry of the name is kept until one in the holder's place
        // turns up.
        if (chosen == entryOfName.constEnd()
            || (placeOfEntry(scan.entries.at(index)) == holderPlace && placeOfEntry(scan.entries.at(*chosen)) != holderPlace))
            entryOfName.insert(name, index);
    }
    QHash<qsizetype, Lecture*> recordedLectureOf;
    for (auto recorded = recordedEntryOf.cbegin(); recorded != recordedEntryOf.cend(); ++recorded)
        recordedLectureOf.insert(recorded.value(), recorded.key());
    const auto lectureOfEntry = [&](qsizetype index) -> Lecture* {
        const ExportManager::DiskExportEntry& entry = scan.entries.at(index);
        // Any state other than absent is settled by the record map alone, never by the folder's
        // name.
        if (entry.record.state != ExportFolderRecord::Reading::State::absent)
            return recordedLectureOf.value(index, nullptr);
        const QString name = entry.lectureDirName.normalized(QString::NormalizationForm_C);
        Lecture* holder = nullptr;
        if (sharedNames.contains(name)) {
            const std::optional<QString> place = placeOfEntry(entry);
            holder = holderAmong(lecturesOfName.value(name), &place);
        } else if (entryOfName.value(name, -1) == index) {
            holder = holderAmong(lecturesOfName.value(name), nullptr);
        }
        // Example: lectures A and B share a name and B's recorded folder was found; a recordless
        // folder that would go to B goes to nobody, so B never gets two folders.
        return holder && !recordedEntryOf.contains(holder) ? holder : nullptr;
    };

    QSet<QUuid> found;
    QList<LectureFolder*> workingFolders = folders;
    for (qsizetype entryIndex = 0; entryIndex < scan.entries.size(); ++entryIndex) {
        const ExportManager::DiskExportEntry& entry = scan.entries.at(entryIndex);
        Lecture* lecture = lectureOfEntry(entryIndex);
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
        // workingFolders also holds folders created earlier in this loop, so a second export in
        // the same new directory joins the folder the first one made.
        for (LectureFolder* candidate : std::as_const(workingFolders)) {
            if (folderDirectoryName(candidate->name()) == wanted) {
                folder = candidate;
                break;
            }
        }
        if (!folder) {
            // The new folder takes the directory name as found on disk; the inserter takes
            // ownership, and the local list lets later entries find the folder.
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

    // Over an incomplete scan an unlisted root could still hold an export, so nothing is marked
    // missing.
    if (!scan.isComplete())
        return lines;
    for (Lecture* lecture : lectures) {
        if (lecture->statusRaw() != completeText || found.contains(lecture->id()) || running(lecture))
            continue;
        const QString name = ExportManager::exportDirectoryName(*lecture);
        // A lecture without its media file here stays complete, logged as an export that has not
        // synced yet.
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
