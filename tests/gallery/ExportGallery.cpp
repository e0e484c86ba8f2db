// The export subsystem's settings pane: Markdown export off, on without a
// folder in both link forms, and on with a chosen folder.

#include "GalleryRegistry.h"

#include "export/MarkdownExportSettingsView.h"
#include "library/SettingsAccessors.h"
#include "platform/settings/UserDefaults.h"

#include <QDir>

using namespace vellumark;
using namespace vellumark::gallery;

namespace {

// Writes the two export preferences and the export folder into the shared user defaults before the
// view is constructed, so each picture gets its own preference state and does not depend on an
// earlier one.
QWidget* pane(bool enabled, bool obsidian, bool withFolder)
{
    const auto settings = UserDefaults::standard();
    settings->setValue(QStringLiteral("markdownExportEnabled"), enabled);
    settings->setValue(QStringLiteral("markdownExportObsidianSyntax"), obsidian);
    // The folder is cleared on every call, so a state without a folder does not pick up the folder
    // stored by a state rendered before it in the same run.
    SettingsAccessors::setMarkdownExportDirectory(std::nullopt);
    if (withFolder) {
        const QString folder = QDir::homePath() + QStringLiteral("/Documents/Study notes/Vault of a very long name for lectures/Markdown");
        // Creates the long folder under the private home path before storing it, so the stored
        // directory exists on disk.
        QDir().mkpath(folder);
        SettingsAccessors::setMarkdownExportDirectory(folder);
    }
    return new MarkdownExportSettingsView;
}

// Each of these registrations passes no ready() check and width 0, so the pane is laid out at its
// size hint.
const GalleryRegistrar markdownOff({QStringLiteral("MarkdownExportSettingsView"), QStringLiteral("off"), [] { return pane(false, false, false); }, {}, 0});
const GalleryRegistrar markdownStandard(
    {QStringLiteral("MarkdownExportSettingsView"), QStringLiteral("standard-no-folder"), [] { return pane(true, false, false); }, {}, 0});
const GalleryRegistrar markdownObsidian(
    {QStringLiteral("MarkdownExportSettingsView"), QStringLiteral("obsidian-folder"), [] { return pane(true, true, true); }, {}, 0});

} // namespace
