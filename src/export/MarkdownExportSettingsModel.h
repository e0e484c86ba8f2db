#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace vellumark {

// The rules of the Markdown export pane: the two stored switches, the chosen
// folder and what the pane shows for them. Every change is stored at once
// in the standard settings; there is no apply step.
class MarkdownExportSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool obsidianSyntax READ obsidianSyntax WRITE setObsidianSyntax NOTIFY obsidianSyntaxChanged)

public:
    // Reads the stored values: both switches off when absent, the folder
    // from its stored reference (none when it no longer resolves).
    explicit MarkdownExportSettingsModel(QObject* parent = nullptr);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool obsidianSyntax() const { return m_obsidianSyntax; }
    void setObsidianSyntax(bool obsidianSyntax);
    std::optional<QString> customDirectory() const { return m_customDirectory; }

    // The folder and image-link sections show only while the export is on.
    bool showsFolderAndImageSections() const { return m_enabled; }
    // "common.choose" without a folder, "common.change" with one.
    QString chooseButtonKey() const;
    // The reset and open-folder buttons show only with a chosen folder.
    bool showsFolderActions() const { return m_customDirectory.has_value(); }
    // The example image link as written in a Markdown file.
    QString exampleLink() const;
    QString exampleSuffixKey() const;

    // The folder the user chose; an empty path (a cancelled chooser) changes
    // nothing. The pane shows the folder even when no reference can be
    // stored for it.
    void chooseFolder(const QString& path);
    // Forgets the chosen folder.
    void resetFolder();

Q_SIGNALS:
    void enabledChanged(bool enabled);
    void obsidianSyntaxChanged(bool obsidianSyntax);
    void customDirectoryChanged();

private:
    bool m_enabled = false;
    bool m_obsidianSyntax = false;
    std::optional<QString> m_customDirectory;
};

} // namespace vellumark
