/*
 * Turns a list of SidebarMenu items into QMenu entries, recursing into submenus with the same
 * handler, and calls the handler with the chosen item.
 */
#include "app/SidebarMenuBuilder.h"

#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"

#include <QMenu>

namespace vellumark {

void SidebarMenuBuilder::fill(QMenu& menu, const QList<SidebarMenu::Item>& items, const Handler& handler)
{
    for (const SidebarMenu::Item& item : items) {
        if (item.kind == SidebarMenu::ItemKind::divider) {
            menu.addSeparator();
            continue;
        }
        // Keys are localized; literal texts such as folder names are used as they are.
        const QString text = item.textIsKey ? localized(item.text) : item.text;
        const ui::ColorToken tint = item.destructive ? ui::ColorToken::red : ui::ColorToken::secondary;
        // An empty symbol gives no icon; destructive items are tinted red, the others secondary.
        const QIcon icon = item.symbol.isEmpty() ? QIcon() : ui::Symbols::icon(item.symbol, ui::KitColors::color(tint));
        if (item.kind == SidebarMenu::ItemKind::submenu) {
            QMenu* submenu = menu.addMenu(icon, text);
            fill(*submenu, item.children, handler);
            continue;
        }
        QAction* action = menu.addAction(icon, text);
        // Captions become disabled entries with no connection; only action items are connected.
        action->setEnabled(item.enabled && item.kind == SidebarMenu::ItemKind::action);
        if (item.kind == SidebarMenu::ItemKind::action)
            QObject::connect(action, &QAction::triggered, &menu, [handler, item] { handler(item); });
    }
}

} // namespace vellumark
