/*
 * Reads and writes the shared settings through UserDefaults::standard(), fetching afresh on every
 * call. Folders are stored as the UTF-8 bytes of a cleaned absolute path: folderReference makes
 * that form, resolvedFolderReference checks that it still names an existing folder, and
 * storedFolder joins the store read with that check. Consolidation settings map stored strings
 * onto provider and mode enums, and the text settings fall back to their built-in defaults when
 * missing or empty.
 */
#include "library/SettingsAccessors.h"

#include "library/AppPaths.h"
#include "platform/settings/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

namespace vellumark {

namespace {

const QString exportRootKey = QStringLiteral("exportRootBookmark");
const QString markdownDirectoryKey = QStringLiteral("markdownExportDirectoryBookmark");

// Gives nothing both when the key was never stored and when its bytes no longer name an existing
// folder; isExportRootReplacedByDefault tells these apart by checking the key's presence on its
// own.
std::optional<QString> storedFolder(const QString& key)
{
    const QVariant value = UserDefaults::standard()->value(key);
    if (!value.isValid())
        return std::nullopt;
    return SettingsAccessors::resolvedFolderReference(value.toByteArray());
}

// An empty stored string counts as missing, so clearing a stored text brings back the built-in
// default rather than answering with empty text.
QString storedTextOr(const QString& key, const QString& fallback)
{
    const QString value = UserDefaults::standard()->value(key).toString();
    return value.isEmpty() ? fallback : value;
}

} // namespace

std::optional<QByteArray> SettingsAccessors::folderReference(const QString& folder)
{
    const QFileInfo info(folder);
    // Relative paths are refused because they would depend on the working directory at the time
    // they are read back; for example "notes" fails, while "/home/u/notes/" is stored as
    // "/home/u/notes" after cleanPath.
    if (folder.isEmpty() || info.isRelative() || !info.isDir())
        return std::nullopt;
    return QDir::cleanPath(info.absoluteFilePath()).toUtf8();
}

std::optional<QString> SettingsAccessors::resolvedFolderReference(const QByteArray& reference)
{
    // A stateless decoder reports malformed UTF-8 through hasError(), so corrupt stored bytes
    // resolve to nothing instead of to a path with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = decoder.decode(reference);
    if (decoder.hasError() || path.isEmpty() || QDir::isRelativePath(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::cleanPath(path);
}

QString SettingsAccessors::exportRootURL()
{
    if (auto folder = storedFolder(exportRootKey))
        return *folder;
    return AppPaths::defaultExportRoot();
}

bool SettingsAccessors::isExportRootReplacedByDefault()
{
    // True only when the key holds something that storedFolder rejects, such as a chosen folder
    // since deleted; a key never set gives false even though the default root is in use then too.
    return UserDefaults::standard()->value(exportRootKey).isValid() && !storedFolder(exportRootKey);
}

std::optional<QString> SettingsAccessors::markdownExportDirectory()
{
    return storedFolder(markdownDirectoryKey);
}

void SettingsAccessors::setMarkdownExportDirectory(const std::optional<QString>& folder)
{
    if (!folder) {
        UserDefaults::standard()->remove(markdownDirectoryKey);
        return;
    }
    if (const auto reference = folderReference(*folder))
        UserDefaults::standard()->setValue(markdownDirectoryKey, *reference);
}

ConsolidationProvider SettingsAccessors::consolidationProvider()
{
    const QString stored = UserDefaults::standard()->value(QStringLiteral("consolidationProvider")).toString();
    return stored == QLatin1String("ollama") ? ConsolidationProvider::ollama : ConsolidationProvider::claude;
}

ConsolidationMode SettingsAccessors::consolidationMode()
{
    // The enabled flag is checked first, so the stored provider has no effect while consolidation
    // is off; a missing flag counts as false.
    if (!UserDefaults::standard()->value(QStringLiteral("consolidationEnabled"), false).toBool())
        return ConsolidationMode::off;
    return consolidationProvider() == ConsolidationProvider::ollama ? ConsolidationMode::ollama
                                                                     : ConsolidationMode::claude;
}

QString SettingsAccessors::consolidationPrompt()
{
    return storedTextOr(QStringLiteral("consolidationPrompt"), defaultConsolidationPrompt());
}

QString SettingsAccessors::consolidationClaudeModel()
{
    return storedTextOr(QStringLiteral("consolidationClaudeModel"), defaultConsolidationClaudeModel());
}

QString SettingsAccessors::consolidationOllamaEndpoint()
{
    return storedTextOr(QStringLiteral("consolidationOllamaEndpoint"), defaultConsolidationOllamaEndpoint());
}

QString SettingsAccessors::defaultConsolidationPrompt()
{
    return QStringLiteral(
        "You are an expert academic note-taker. You will receive a raw spoken lecture transcript and transform it "
        "into a polished, high-density study document.\n"
        "\n"
        "Your output should:\n"
        "- Be organised with clear Markdown headings (## for major topics, ### for subtopics)\n"
        "- Extract and preserve all key facts, statistics, names, dates, and technical terms exactly as stated\n"
        "- Replace conversational phrasing with clear, direct statements\n"
        "- Group related ideas together even if they appeared at different points in the lecture\n"
        "- Use bullet points for lists of items, numbered lists for steps or sequences\n"
        "- Include a brief \"## Key Takeaways\" section at the end\n"
        "- Omit filler words, repeated content, tangential anecdotes, and meta-commentary about the presentation "
        "itself\n"
        "\n"
        "Do not summarise so aggressively that important details are lost. The goal is density and clarity, not "
        "brevity.\n"
        "\n"
        "Output ONLY the Markdown document, with no preamble or postscript.");
}

QString SettingsAccessors::defaultConsolidationClaudeModel()
{
    return QStringLiteral("claude-sonnet-4-5");
}

QString SettingsAccessors::defaultConsolidationOllamaEndpoint()
{
    return QStringLiteral("http://localhost:11434");
}

} // namespace vellumark
