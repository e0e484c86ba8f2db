#pragma once

#include "app/SidebarMenu.h"

#include <QList>

#include <functional>

class QAction;
class QMenu;
class QObject;

namespace vellumark {

// Turns the sidebar's menus into actions: keys looked up in the interface
// language, literal texts as they are, the kit's symbols, dividers as
// separators and captions as disabled entries. Triggering an action hands its
// item back.
class SidebarMenuBuilder
{
public:
    using Handler = std::function<void(const SidebarMenu::Item& item)>;
    static void fill(QMenu& menu, const QList<SidebarMenu::Item>& items, const Handler& handler);
};

} // namespace vellumark
