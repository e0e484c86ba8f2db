#pragma once

#include <QDialog>
#include <QKeySequence>

class QTabWidget;

namespace vellumark {

class LibraryStore;

// The settings window: one non-modal dialog with the tabs General, Tools,
// Consolidation, Markdown, Cache and Privacy. It holds no settings itself;
// each pane reads and writes what it edits. The keyed tab titles follow the
// interface language; "Privacy" follows the system's language.
//
// The application shell opens it from "Settings…" (Ctrl+,) and the toolbar:
//
//     SettingsView::show(SettingsView::Tab::general);
class SettingsView : public QDialog
{
    Q_OBJECT

public:
    enum class Tab { general, tools, consolidation, markdown, cache, privacy };

    // The cache pane lists against the store's lectures; without a store it
    // protects every file and deletes nothing.
    explicit SettingsView(LibraryStore* store, QWidget* parent = nullptr);

    // Opens the one settings window of the application (made on first use,
    // with the shared library database) on the tab, or brings it forward.
    static SettingsView* show(Tab tab = Tab::general);
    static QKeySequence shortcut() { return QKeySequence(Qt::CTRL | Qt::Key_Comma); }

    QTabWidget* tabs() const { return m_tabs; }
    void setCurrentTab(Tab tab);

private:
    void retitle();
    void fitToCurrentPane();

    QTabWidget* m_tabs = nullptr;
};

} // namespace vellumark
