#pragma once

#include "consolidation/ConsolidationMode.h"
#include "consolidation/ConsolidationProvider.h"

#include <QString>
#include <QByteArray>

#include <optional>

namespace vellumark {

// Typed readers of the stored settings that several subsystems share, with
// their fallbacks in one place. Every call reads the standard settings store
// afresh; nothing is cached. Safe on any thread.
//
// Folders are absolute paths, kept in the store as folder references: the
// absolute path as UTF-8 bytes. A reference resolves while its folder exists.
class SettingsAccessors
{
public:
    // "exportRootBookmark", else the default export root.
    static QString exportRootURL();
    // True when a folder was chosen for the exports but can no longer be
    // found, so that exportRootURL() gives the default root in its place.
    static bool isExportRootReplacedByDefault();

    // "markdownExportDirectoryBookmark", or nothing.
    static std::optional<QString> markdownExportDirectory();
    // Nothing removes the setting; a folder is stored when it can be
    // referenced (an existing folder given by its absolute path), otherwise
    // the old value stays.
    static void setMarkdownExportDirectory(const std::optional<QString>& folder);

    // "consolidationProvider": exactly "ollama" gives ollama, anything else claude.
    static ConsolidationProvider consolidationProvider();
    // Off unless "consolidationEnabled" is true; then the provider.
    static ConsolidationMode consolidationMode();
    // The stored texts, or their built-in defaults when missing or empty.
    // Stored texts come back untouched (not trimmed).
    static QString consolidationPrompt();
    static QString consolidationClaudeModel();
    static QString consolidationOllamaEndpoint();

    static QString defaultConsolidationPrompt();
    static QString defaultConsolidationClaudeModel();
    static QString defaultConsolidationOllamaEndpoint();

    // The stored form of a folder reference, or nothing when the path is not
    // an existing folder's absolute path.
    static std::optional<QByteArray> folderReference(const QString& folder);
    // The folder a stored reference names, or nothing when it does not name
    // an existing folder.
    static std::optional<QString> resolvedFolderReference(const QByteArray& reference);
};

} // namespace vellumark
