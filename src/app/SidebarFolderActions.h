#pragma once

#include "app/FolderRules.h"
#include "app/SidebarMenu.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QStringList>

namespace vellumark {

class LectureFolder;
class LibraryDeletion;
class LibrarySidebarModel;

// The folder section's commands on the sidebar's lists, without widgets: the
// folder row's menu, the in-place rename, and drops on folder rows and on the
// unfiled header. The view hands menu choices, the rename field's results
// and dropped texts here; the state they change (rename, drop highlight,
// expansion) lives in the model.
class SidebarFolderActions : public QObject
{
    Q_OBJECT

public:
    SidebarFolderActions(LibrarySidebarModel& model, LibraryDeletion& deletion, FolderRules::ExportMover moveExport,
                         QObject* parent = nullptr);

    static QList<SidebarMenu::Item> folderMenu() { return SidebarMenu::folderContextMenu(); }
    // Runs one of the folder menu's items on the folder; ends when a deletion
    // of lectures has ended.
    QCoro::Task<void> runFolderMenuItem(LectureFolder* folder, SidebarMenu::Item item);

    // The rename field opens on the folder (moving from another one), filled
    // with its name; committing stores the trimmed text when it is not blank
    // and moves the folder's exports along; either way the field closes.
    void beginRename(const LectureFolder& folder);
    bool commitRename(const QString& draft);
    void cancelRename();

    // The folder's lectures become unfiled, their exports moved to the export
    // root, then the folder goes.
    void deleteFolderKeepingLectures(LectureFolder* folder);
    // The folder's lectures are deleted one by one (a running pipeline is
    // stopped first, their media, export and cache files go), then the folder.
    QCoro::Task<void> deleteFolderWithContents(LectureFolder* folder);

    // Whether a folder row takes these dropped texts.
    static bool folderRowAccepts(const QStringList& texts);
    // A drop on a folder row: folder payloads reorder the folders (before the
    // row in its upper band, after it below), otherwise the lectures move
    // into the folder. pointY is measured from the row's top. Returns whether
    // the drop was taken.
    bool handleFolderDrop(const QStringList& texts, double pointY, const LectureFolder& folder);
    // A drop on the unfiled header: every lecture named moves out of its
    // folder; anything else is skipped. Always taken.
    bool handleUnfiledDrop(const QStringList& texts);

private:
    LibrarySidebarModel& m_model;
    LibraryDeletion& m_deletion;
    FolderRules::ExportMover m_moveExport;
};

} // namespace vellumark
