/*
 * Builds the sidebar's context menus as lists of Items. An action helper fills the text, symbol,
 * command and destructive flag. The folder menu is fixed. The lecture menu adds the move-to-folder
 * submenu only when there are folders, the export storage move only when it can apply, and always
 * ends with delete.
 */
#include "app/SidebarMenu.h"

#include "library/Lecture.h"
#include "library/LectureFolder.h"

namespace vellumark {

namespace {

// The text counts as an interface key unless the caller clears textIsKey.
SidebarMenu::Item action(const QString& key, const QString& symbol, SidebarMenu::Command command, bool destructive = false)
{
    SidebarMenu::Item item;
    item.text = key;
    item.symbol = symbol;
    item.command = command;
    item.destructive = destructive;
    return item;
}

} // namespace

SidebarMenu::Item SidebarMenu::divider()
{
    // Only the kind is set: a divider has no text, symbol or command.
    Item item;
    item.kind = ItemKind::divider;
    return item;
}

QList<SidebarMenu::Item> SidebarMenu::folderContextMenu()
{
    Item message;
    // A disabled caption placed between the two deletions, with no command.
    message.kind = ItemKind::caption;
    message.text = QStringLiteral("sidebar.folder.delete.message");
    message.enabled = false;
    return {
        action(QStringLiteral("sidebar.folder.rename"), QStringLiteral("pencil"), Command::renameFolder),
        divider(),
        action(QStringLiteral("sidebar.folder.delete"), QStringLiteral("folder.badge.minus"), Command::deleteFolderKeepingLectures, true),
        message,
        action(QStringLiteral("sidebar.folder.delete.and.contents"), QStringLiteral("trash"), Command::deleteFolderWithContents, true),
    };
}

QList<SidebarMenu::Item> SidebarMenu::moveToFolderMenu(const Lecture& lecture, const QList<LectureFolder*>& folders)
{
    QList<Item> items;
    // The remove item and its divider appear only for a lecture that is in a folder.
    if (lecture.folderID()) {
        items.append(action(QStringLiteral("sidebar.lecture.remove.from.folder"), QStringLiteral("folder.badge.minus"),
                            Command::removeFromFolder));
        items.append(divider());
    }
    for (const LectureFolder* folder : folders) {
        // Folder names are shown as they are, not looked up as keys.
        Item item = action(folder->name(), QStringLiteral("folder"), Command::moveToFolder);
        item.textIsKey = false;
        item.folderID = folder->id();
        // The lecture's own folder stays listed but disabled. For a lecture in A with folders A
        // and B: remove, divider, A disabled, B enabled.
        item.enabled = lecture.folderID() != folder->id();
        items.append(item);
    }
    return items;
}

QList<SidebarMenu::Item> SidebarMenu::lectureContextMenu(const Lecture& lecture, const QList<LectureFolder*>& folders, bool cloudAvailable,
                                                         const std::optional<ExportManager::ExportStorageLocation>& location)
{
    using Location = ExportManager::ExportStorageLocation;
    QList<Item> items;
    // With no folders there is no submenu and no divider before the next group.
    if (!folders.isEmpty()) {
        Item submenu;
        submenu.kind = ItemKind::submenu;
        submenu.text = QStringLiteral("sidebar.lecture.move.to.folder");
        submenu.symbol = QStringLiteral("folder");
        submenu.children = moveToFolderMenu(lecture, folders);
        items.append(submenu);
        items.append(divider());
    }
    // Shown only with a synced folder and a known location that is not none.
    if (cloudAvailable && location && *location != Location::none) {
        const bool isLocal = *location == Location::local;
        Item move = action(isLocal ? QStringLiteral("Move Export to iCloud Drive") : QStringLiteral("Move Export to Local Storage"),
                           isLocal ? QStringLiteral("icloud") : QStringLiteral("internaldrive"), Command::moveExportStorage);
        move.textIsKey = false;
        // The target is the other location: local moves to icloud, anything else to local.
        move.storage = isLocal ? Location::icloud : Location::local;
        items.append(move);
        items.append(divider());
    }
    // Delete is always the last item.
    items.append(action(QStringLiteral("sidebar.lecture.delete"), QStringLiteral("trash"), Command::deleteLecture, true));
    return items;
}

} // namespace vellumark
