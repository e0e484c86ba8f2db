/*
 * Keeps the Markdown export pane's three values in step with the stored settings. The constructor
 * loads them once; each setter writes the setting first and emits its signal only when the cached
 * value changed. The key and example getters derive the pane's texts from the cached switches.
 */
#include "export/MarkdownExportSettingsModel.h"

#include "export/ExportManager.h"
#include "export/MarkdownExportManager.h"
#include "library/SettingsAccessors.h"
#include "library/StoredSettings.h"

namespace vellumark {

MarkdownExportSettingsModel::MarkdownExportSettingsModel(QObject* parent)
    : QObject(parent)
    , m_enabled(StoredSettings::shared().value(QLatin1String(ExportManager::markdownExportEnabledKey)).toBool())
    , m_obsidianSyntax(StoredSettings::shared().value(QLatin1String(MarkdownExportManager::obsidianSyntaxKey)).toBool())
    , m_customDirectory(SettingsAccessors::markdownExportDirectory())
{
}

void MarkdownExportSettingsModel::setEnabled(bool enabled)
{
    // Stored even when unchanged; only a real change emits enabledChanged.
    StoredSettings::shared().setValue(QLatin1String(ExportManager::markdownExportEnabledKey), enabled);
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged(enabled);
}

void MarkdownExportSettingsModel::setObsidianSyntax(bool obsidianSyntax)
{
    StoredSettings::shared().setValue(QLatin1String(MarkdownExportManager::obsidianSyntaxKey), obsidianSyntax);
    if (m_obsidianSyntax == obsidianSyntax)
        return;
    m_obsidianSyntax = obsidianSyntax;
    Q_EMIT obsidianSyntaxChanged(obsidianSyntax);
}

QString MarkdownExportSettingsModel::chooseButtonKey() const
{
    return m_customDirectory ? QStringLiteral("common.change") : QStringLiteral("common.choose");
}

QString MarkdownExportSettingsModel::exampleLink() const
{
    return m_obsidianSyntax ? QStringLiteral("![[images/filename.jpg]]") : QStringLiteral("![](images/filename.jpg)");
}

QString MarkdownExportSettingsModel::exampleSuffixKey() const
{
    return m_obsidianSyntax ? QStringLiteral("settings.markdown.images.obsidian.suffix") : QStringLiteral("settings.markdown.images.standard.suffix");
}

void MarkdownExportSettingsModel::chooseFolder(const QString& path)
{
    // A cancelled chooser gives an empty path, which changes nothing.
    if (path.isEmpty())
        return;
    SettingsAccessors::setMarkdownExportDirectory(path);
    // Emits even when the same folder is chosen again.
    m_customDirectory = path;
    Q_EMIT customDirectoryChanged();
}

void MarkdownExportSettingsModel::resetFolder()
{
    // Cleared in settings even with no cached folder; a signal follows only when one was set.
    SettingsAccessors::setMarkdownExportDirectory(std::nullopt);
    if (!m_customDirectory)
        return;
    m_customDirectory.reset();
    Q_EMIT customDirectoryChanged();
}

} // namespace vellumark
