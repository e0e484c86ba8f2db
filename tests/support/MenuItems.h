#pragma once

#include "app/SidebarMenu.h"

#include <optional>

namespace vellumark::test {

// The first item of a menu, or of one of its submenus, that runs the command.
inline std::optional<SidebarMenu::Item> menuItem(const QList<SidebarMenu::Item>& items, SidebarMenu::Command command)
{
    for (const SidebarMenu::Item& item : items) {
        if (item.command == command)
            return item;
        if (auto child = menuItem(item.children, command))
            return child;
    }
    return std::nullopt;
}

} // namespace vellumark::test
