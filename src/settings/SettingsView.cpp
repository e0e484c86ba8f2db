/*
 * Builds the settings dialog as a tab widget of six panes, each wrapped in a centring page, with
 * icons from a fixed table and titles set by retitle. The dialog keeps a fixed size that follows
 * the current pane: fitToCurrentPane runs at construction and on each tab change, and retitle runs
 * again when the localization bundle changes. The static show keeps one window alive at a time.
 */
#include "settings/SettingsView.h"

#include "app/SharedModelContainer.h"
#include "consolidation/ConsolidationSettingsView.h"
#include "export/MarkdownExportSettingsView.h"
#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"
#include "settings/CacheSettingsView.h"
#include "settings/DebugSettingsView.h"
#include "settings/GeneralSettingsRules.h"
#include "settings/GeneralSettingsView.h"
#include "settings/ToolsSettingsView.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vellumark {

namespace {

// A tab's page: the pane centred, for a window wider than the pane.
QWidget* page(QWidget* pane)
{
    // The page's object name is the pane's with "Page" appended, so each page can be found by
    // name.
    auto* holder = new QWidget;
    holder->setObjectName(pane->objectName() + QStringLiteral("Page"));
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // Equal stretches on both sides centre the pane horizontally, and AlignTop keeps it at the
    // top.
    layout->addStretch(1);
    layout->addWidget(pane, 0, Qt::AlignTop);
    layout->addStretch(1);
    return holder;
}

struct TabEntry
{
    const char* key;
    const char* symbol;
};

// Indexed by tab position, so this order must match both the addTab calls and the Tab enum; icons
// and titles are looked up by index.
const TabEntry tabEntries[] = {
    {"settings.tab.general", "gearshape"},          {"settings.tab.tools", "wrench.and.screwdriver"},
    {"settings.tab.consolidation", "sparkles"},     {"settings.tab.markdown", "doc.plaintext"},
    {"settings.tab.cache", "internaldrive"},        {"settings.tab.privacy", "hand.raised"},
};

} // namespace

SettingsView::SettingsView(LibraryStore* store, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsView"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    // SetFixedSize makes the dialog take its layout's size hint, so the window follows the pane's
    // size and cannot be resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_tabs = new QTabWidget;
    m_tabs->setDocumentMode(true);
    m_tabs->setIconSize(QSize(14, 14));
    // Every tab stays in view: the window is as wide as the tab bar needs.
    m_tabs->setUsesScrollButtons(false);
    ui::TextStyles::apply(m_tabs->tabBar(), ui::TextStyle::subheadline);
    // Titles start empty and are filled in by retitle below.
    m_tabs->addTab(page(new GeneralSettingsView), QString());
    m_tabs->addTab(page(new ToolsSettingsView), QString());
    m_tabs->addTab(page(new ConsolidationSettingsView), QString());
    m_tabs->addTab(page(new MarkdownExportSettingsView), QString());
    m_tabs->addTab(page(new CacheSettingsView(store)), QString());
    m_tabs->addTab(page(new DebugSettingsView), QString());
    for (int index = 0; index < m_tabs->count(); ++index) {
        m_tabs->setTabIcon(index, ui::Symbols::icon(QString::fromLatin1(tabEntries[index].symbol),
                                                    ui::KitColors::color(ui::ColorToken::secondary)));
    }
    layout->addWidget(m_tabs);
    retitle();
    fitToCurrentPane();
    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsView::fitToCurrentPane);
    connect(&LocalizationManager::shared(), &LocalizationManager::bundleChanged, this, &SettingsView::retitle);
}

SettingsView* SettingsView::show(Tab tab)
{
    // The QPointer becomes null once the window is deleted on close, so the next call builds a
    // fresh window.
    static QPointer<SettingsView> window;
    if (!window) {
        window = new SettingsView(SharedModelContainer::shared());
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->setCurrentTab(tab);
    window->QDialog::show();
    window->raise();
    window->activateWindow();
    return window;
}

void SettingsView::setCurrentTab(Tab tab)
{
    // The enum's order matches the tab order, so its value is the tab index.
    m_tabs->setCurrentIndex(static_cast<int>(tab));
}

void SettingsView::retitle()
{
    for (int index = 0; index < m_tabs->count() - 1; ++index)
        m_tabs->setTabText(index, localized(QString::fromLatin1(tabEntries[index].key)));
    // The last tab's title is looked up in the system's language instead of the interface
    // language.
    const int privacy = m_tabs->count() - 1;
    m_tabs->setTabText(privacy, LocalizationManager::string(QString::fromLatin1(tabEntries[privacy].key), {},
                                                            GeneralSettingsRules::systemLanguage()));
    setWindowTitle(localized(QStringLiteral("settings.window.title")));
}

void SettingsView::fitToCurrentPane()
{
    // The window takes the size of the pane shown.
    for (int index = 0; index < m_tabs->count(); ++index) {
        // The tab widget's size hint skips pages whose policy is Ignored in both directions, so
        // only the current page counts; otherwise the window would stay as large as the largest
        // pane.
        m_tabs->widget(index)->setSizePolicy(index == m_tabs->currentIndex() ? QSizePolicy::Preferred
                                                                              : QSizePolicy::Ignored,
                                             index == m_tabs->currentIndex() ? QSizePolicy::Preferred
                                                                              : QSizePolicy::Ignored);
    }
    // The tab widget recomputes its size first, and then the dialog adjusts to it.
    m_tabs->adjustSize();
    adjustSize();
}

} // namespace vellumark
