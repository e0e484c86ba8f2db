/*
 * Carries out the sidebar's folder operations on library records. Drag texts are built and parsed,
 * drops are classified, and folder positions are computed and written as sortOrder. Lecture moves,
 * renames and unfiling each call an ExportMover before the record changes, so the export folder on
 * disk follows the record. The mover is passed in; exportManagerMover supplies one that skips
 * lectures without their own export folder and folders that an export is writing. Nothing here
 * keeps state: the Lecture and LectureFolder objects passed in are changed in place.
 */
#include "app/FolderRules.h"

#include "app/FolderOrdering.h"
#include "export/ExportFolderLock.h"
#include "export/ExportFolderNaming.h"
#include "export/ExportManager.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"
#include "library/LibraryStore.h"

#include <algorithm>

namespace vellumark {

QString FolderRules::folderDragPayload(const QUuid& folderID)
{
    return QString::fromLatin1(folderPayloadPrefix) + folderID.toString(QUuid::WithoutBraces).toUpper();
}

// A lecture payload is the bare upper-case UUID; classifyFolderDrop recognises it because it lacks
// the folder prefix.
QString FolderRules::lectureDragPayload(const QUuid& lectureID)
{
    return lectureID.toString(QUuid::WithoutBraces).toUpper();
}

FolderRules::FolderDrop FolderRules::classifyFolderDrop(const QStringList& texts)
{
    FolderDrop drop;
    bool hasFolderPayload = false;
    const QString prefix = QString::fromLatin1(folderPayloadPrefix);
    for (const QString& text : texts) {
        // Any text without the prefix counts as a lecture identifier here, even one that is not a
        // UUID; moveLectures later skips those that do not parse.
        if (!text.startsWith(prefix)) {
            drop.lectureIdentifiers.append(text);
            continue;
        }
        hasFolderPayload = true;
        // A prefixed text whose remainder is not a UUID still makes this a folder drop but adds no
        // ID, so the action can be moveFolders with an empty folderIDs.
        const QUuid id = QUuid::fromString(QStringView(text).mid(prefix.size()));
        if (!id.isNull())
            drop.folderIDs.append(id);
    }
    // With neither kind of payload, the action stays refuse.
    if (hasFolderPayload)
        drop.action = FolderDropAction::moveFolders;
    else if (!drop.lectureIdentifiers.isEmpty())
        drop.action = FolderDropAction::moveLectures;
    return drop;
}

int FolderRules::folderDropTargetIndex(int rowIndex, double pointY)
{
    // The upper 18 points of a row insert before it and anything lower inserts after it: on row 2,
    // pointY 10 gives 2 and pointY 25 gives 3.
    return pointY < upperDropBandPoints ? rowIndex : rowIndex + 1;
}

std::optional<int> FolderRules::folderInsertionPosition(int from, int count, int target)
{
    if (from < 0 || from >= count)
        return std::nullopt;
    const int remaining = count - 1;
    // target counts slots in the list with the folder still in it. A move up (target at or before
    // from) keeps target, clamped to 0..count-1. A move down subtracts one, because taking the
    // folder out shifts later slots left. With 5 folders: from 1 to target 4 gives 3, from 3 to
    // target 0 gives 0, and from 1 to target 2 gives 1, which equals from, so nothing moves.
    const int position = from >= target ? std::min(remaining, std::max(target, 0)) : std::min(remaining, target - 1);
    if (position == from)
        return std::nullopt;
    return position;
}

bool FolderRules::moveFolder(const QList<LectureFolder*>& folders, const QUuid& id, int target)
{
    const auto found = std::find_if(folders.begin(), folders.end(), [&](const LectureFolder* folder) { return folder->id() == id; });
    if (found == folders.end())
        return false;
    const int from = static_cast<int>(found - folders.begin());
    const std::optional<int> position = folderInsertionPosition(from, static_cast<int>(folders.size()), target);
    if (!position)
        return false;
    // The caller's list is copied, so only the sortOrder values change; the list passed in keeps
    // its order.
    QList<LectureFolder*> order = folders;
    LectureFolder* moved = order.takeAt(from);
    order.insert(*position, moved);
    // Every folder is renumbered, not only the moved one, so sortOrder stays 0..n-1 without gaps
    // or duplicates.
    for (int index = 0; index < order.size(); ++index)
        order.at(index)->setSortOrder(index);
    return true;
}

std::optional<QString> FolderRules::folderName(const std::optional<QUuid>& folderID, const QList<LectureFolder*>& folders)
{
    // No ID means the export root. An ID that names no folder also gives nothing.
    if (!folderID)
        return std::nullopt;
    for (const LectureFolder* folder : folders) {
        if (folder->id() == *folderID)
            return folder->name();
    }
    return std::nullopt;
}

void FolderRules::moveLectures(const QStringList& identifiers, const std::optional<QUuid>& target, const QList<Lecture*>& lectures,
                               const QList<LectureFolder*>& folders, const ExportMover& moveExport)
{
    // The target's name is looked up once; each lecture's current folder name is looked up per
    // lecture as the source of its move.
    const std::optional<QString> targetName = folderName(target, folders);
    for (const QString& identifier : identifiers) {
        const QUuid id = QUuid::fromString(identifier);
        // Identifiers that are not UUIDs, or that name no lecture, are skipped without notice.
        if (id.isNull())
            continue;
        const auto found = std::find_if(lectures.begin(), lectures.end(), [&](const Lecture* lecture) { return lecture->id() == id; });
        if (found == lectures.end())
            continue;
        Lecture* lecture = *found;
        // The export moves while folderID still names the old folder, and the record changes only
        // after the move.
        moveExport(*lecture, folderName(lecture->folderID(), folders), targetName);
        lecture->setFolderID(target);
    }
}

bool FolderRules::commitRename(LectureFolder& folder, const QString& draft, const QList<Lecture*>& lecturesInFolder,
                               const ExportMover& moveExport)
{
    const QString name = FolderOrdering::trimmedFolderName(draft);
    // An all-blank draft, or one equal to the current name, changes nothing and moves no exports.
    if (name.isEmpty() || name == folder.name())
        return false;
    // The old name is kept before setName, because the movers need it as their source.
    const QString oldName = folder.name();
    for (Lecture* lecture : lecturesInFolder)
        moveExport(*lecture, oldName, name);
    folder.setName(name);
    return true;
}

void FolderRules::unfileLectures(const LectureFolder& folder, const QList<Lecture*>& lecturesInFolder, const ExportMover& moveExport)
{
    for (Lecture* lecture : lecturesInFolder) {
        // nullopt as the destination sends the export to the export root; folderID is cleared
        // after the move.
        moveExport(*lecture, folder.name(), std::nullopt);
        lecture->setFolderID(std::nullopt);
    }
}

namespace {

// Whether an export writes the lecture's folder in the place now: it holds
// the folder's lock until its page is written.
bool isBeingWritten(const Lecture& lecture, const std::optional<QString>& folderName)
{
    const std::optional<QString> folder = ExportManager::exportDirectory(lecture, folderName);
    // Only a busy outcome counts as being written, and a lecture with no export directory counts
    // as not being written.
    return folder && ExportFolderLock::tryTake(*folder).outcome() == ExportFolderLock::Outcome::busy;
}

} // namespace

FolderRules::ExportMover FolderRules::exportManagerMover()
{
    // The lambda captures nothing, and each call checks the lecture's claim and lock at the moment
    // of the move.
    return [](Lecture& lecture, const std::optional<QString>& from, const std::optional<QString>& to) {
        // A lecture that never exported has no folder, nor has one not yet
        // exported under a name another lecture holds: a folder of its name
        // is another's (another library's on a shared root), and stays where
        // it is.
        if (ExportFolderNaming::claimStrength(lecture) == 0
            || (lecture.store() && !ExportFolderNaming::hasOwnFolderName(lecture, lecture.store()->lectures())))
            return;
        // A folder is not moved from under the export that writes it: the
        // run takes it to the lecture's new place once its export ends.
        if (isBeingWritten(lecture, from))
            return;
        ExportManager::moveExport(lecture, from, to);
    };
}

} // namespace vellumark
