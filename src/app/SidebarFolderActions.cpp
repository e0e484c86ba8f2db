/*
 * Turns the sidebar's folder commands into changes on the model, going through FolderRules for
 * renames, drops and unfiling, and through LibraryDeletion for lectures. The rename keeps its
 * state in the model: beginRename stores the folder's id and commitRename or cancelRename clear
 * it. The deletion of a folder with its contents is a coroutine that awaits one lecture's deletion
 * at a time, then removes the folder.
 */
#include "app/SidebarFolderActions.h"

#include "app/LibraryDeletion.h"
#include "app/LibrarySidebarModel.h"
#include "library/Lecture.h"
#include "library/LectureFolder.h"

#include <QPointer>

#include <algorithm>

namespace vellumark {

SidebarFolderActions::SidebarFolderActions(LibrarySidebarModel& model, LibraryDeletion& deletion,
                                           FolderRules::ExportMover moveExport, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_deletion(deletion)
    , m_moveExport(std::move(moveExport))
{
}

QCoro::Task<void> SidebarFolderActions::runFolderMenuItem(LectureFolder* folder, SidebarMenu::Item item)
{
    using Command = SidebarMenu::Command;
    // A null or already deleted folder ends the task without running anything.
    if (!folder || folder->isDeleted())
        co_return;
    switch (item.command) {
    case Command::renameFolder: beginRename(*folder); break;
    case Command::deleteFolderKeepingLectures: deleteFolderKeepingLectures(folder); break;
    // Awaited so the returned task ends only once every lecture and the folder are gone.
    case Command::deleteFolderWithContents: {
        QCoro::Task<void> deletion = deleteFolderWithContents(folder);
        co_await deletion;
        break;
    }
    // Lecture commands have no folder meaning and do nothing; every enumerator is listed, so the
    // switch covers the whole enum.
    case Command::none:
    case Command::moveToFolder:
    case Command::removeFromFolder:
    case Command::moveExportStorage:
    case Command::deleteLecture: break;
    }
}

void SidebarFolderActions::beginRename(const LectureFolder& folder)
{
    m_model.setRenamingFolderID(folder.id());
}

bool SidebarFolderActions::commitRename(const QString& draft)
{
    // No rename open: nothing to commit, so false is returned and the model is left alone.
    const std::optional<QUuid> id = m_model.renamingFolderID();
    if (!id)
        return false;
    bool renamed = false;
    // The folder is found again by id, so a folder deleted while the field was open is skipped and
    // renamed stays false.
    for (LectureFolder* folder : m_model.folders()) {
        if (folder->id() == *id && !folder->isDeleted()) {
            renamed = FolderRules::commitRename(*folder, draft, m_model.lectures(*folder), m_moveExport);
            break;
        }
    }
    // Cleared on every path, so the field closes whether or not FolderRules took the draft.
    m_model.setRenamingFolderID(std::nullopt);
    return renamed;
}

void SidebarFolderActions::cancelRename()
{
    m_model.setRenamingFolderID(std::nullopt);
}

void SidebarFolderActions::deleteFolderKeepingLectures(LectureFolder* folder)
{
    if (!folder || folder->isDeleted())
        return;
    // The lectures are taken from the folder while it still exists; they are unfiled before the
    // folder goes.
    FolderRules::unfileLectures(*folder, m_model.lectures(*folder), m_moveExport);
    m_model.deleteFolder(folder);
}

QCoro::Task<void> SidebarFolderActions::deleteFolderWithContents(LectureFolder* folder)
{
    if (!folder || folder->isDeleted())
        co_return;
    QPointer<LectureFolder> guarded(folder);
    QPointer<SidebarFolderActions> self(this);
    // Copied into guarded pointers because each deletion suspends this coroutine, and the lectures
    // may be destroyed or changed meanwhile.
    QList<QPointer<Lecture>> lectures;
    for (Lecture* lecture : m_model.lectures(*folder))
        lectures.append(lecture);
    for (const QPointer<Lecture>& lecture : std::as_const(lectures)) {
        // A lecture destroyed or already deleted during an earlier await is skipped.
        if (!lecture || lecture->isDeleted())
            continue;
        QCoro::Task<void> deletion = m_deletion.deleteLecture(lecture.data());
        co_await deletion;
        // This object may have been destroyed during the await; touching a member afterwards would
        // then be invalid, so the task stops.
        if (!self)
            co_return;
    }
    // The folder itself is deleted only if it still exists after all the awaits.
    if (guarded)
        m_model.deleteFolder(guarded.data());
}

bool SidebarFolderActions::folderRowAccepts(const QStringList& texts)
{
    // Any classification but refuse means the row takes the drop.
    return FolderRules::classifyFolderDrop(texts).action != FolderRules::FolderDropAction::refuse;
}

bool SidebarFolderActions::handleFolderDrop(const QStringList& texts, double pointY, const LectureFolder& folder)
{
    const FolderRules::FolderDrop drop = FolderRules::classifyFolderDrop(texts);
    switch (drop.action) {
    case FolderRules::FolderDropAction::refuse: return false;
    case FolderRules::FolderDropAction::moveFolders: {
        const QList<LectureFolder*>& folders = m_model.folders();
        // The row index comes from the folder's position in the model's list, found by pointer.
        const auto row = std::find_if(folders.begin(), folders.end(), [&](const LectureFolder* other) { return other == &folder; });
        // A folder not in the list still counts as taken, but nothing moves.
        if (row == folders.end())
            return true;
        const int rowIndex = int(row - folders.begin());
        const int target = FolderRules::folderDropTargetIndex(rowIndex, pointY);
        // Every dragged folder is moved to the same target index, in the order of the ids.
        for (const QUuid& id : drop.folderIDs)
            FolderRules::moveFolder(m_model.folders(), id, target);
        return true;
    }
    case FolderRules::FolderDropAction::moveLectures:
        FolderRules::moveLectures(drop.lectureIdentifiers, folder.id(), m_model.lectures(), m_model.folders(), m_moveExport);
        return true;
    }
    // Reached only for a value outside the enumerators.
    return false;
}

bool SidebarFolderActions::handleUnfiledDrop(const QStringList& texts)
{
    // No folder id: each named lecture becomes unfiled.
    FolderRules::moveLectures(texts, std::nullopt, m_model.lectures(), m_model.folders(), m_moveExport);
    return true;
}

} // namespace vellumark
