#pragma once

#include "export/ExportManager.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

class Lecture;
class LectureFolder;

// The sidebar's context menus as data: the view turns them into menus and
// runs an item's command, and a test reads them without opening anything.
class SidebarMenu
{
public:
    enum class ItemKind { action, submenu, divider, caption };
    enum class Command {
        none,
        renameFolder,
        deleteFolderKeepingLectures,
        deleteFolderWithContents,
        moveToFolder,
        removeFromFolder,
        moveExportStorage,
        deleteLecture,
    };

    struct Item
    {
        ItemKind kind = ItemKind::action;
        // An interface key, or the literal text shown as it is.
        QString text;
        bool textIsKey = true;
        QString symbol;
        bool enabled = true;
        bool destructive = false;
        Command command = Command::none;
        // moveToFolder: the target folder.
        std::optional<QUuid> folderID;
        // moveExportStorage: the target storage.
        ExportManager::ExportStorageLocation storage = ExportManager::ExportStorageLocation::none;
        QList<Item> children;

        bool operator==(const Item&) const = default;
    };

    static QList<Item> folderContextMenu();
    // cloudAvailable: a synced folder was found; location: where the
    // lecture's export lies, when looked up yet.
    static QList<Item> lectureContextMenu(const Lecture& lecture, const QList<LectureFolder*>& folders, bool cloudAvailable,
                                          const std::optional<ExportManager::ExportStorageLocation>& location);
    static QList<Item> moveToFolderMenu(const Lecture& lecture, const QList<LectureFolder*>& folders);

    static Item divider();
};

} // namespace vellumark
