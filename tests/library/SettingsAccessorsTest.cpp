/*
 * Tests SettingsAccessors, which read typed settings from UserDefaults::standard() and fall back
 * to built-in defaults. Each test writes raw values with store and then checks how the accessor
 * interprets them. The areas covered are provider and mode parsing, text fallbacks, the built-in
 * prompt's exact shape, the default endpoint, and folder settings stored as UTF-8 path bytes. A
 * folder setting counts only when it names an existing absolute folder.
 */
#include "library/SettingsAccessors.h"

#include "library/AppPaths.h"

#include "platform/settings/UserDefaults.h"

#include <QDir>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include "TestPrinters.h"


#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// Stores the value, or removes the key for an invalid variant.
void store(const QString& key, const QVariant& value)
{
    // An invalid QVariant stands for a key that was never set, so case tables can tell absence
    // apart from an empty string.
    if (value.isValid())
        UserDefaults::standard()->setValue(key, value);
    else
        UserDefaults::standard()->remove(key);
}

// This is the root expected whenever no stored folder resolves.
QString defaultExportRoot()
{
    return AppPaths::defaultExportRoot();
}

} // namespace

// The mode stays off unless the enabled value reads as true, and the string "true" counts. The
// provider takes the second enum value only for that exact lower-case name. Other spellings,
// capitalised or with a leading space, fall back to the first value, as does an absent value.
TEST(SettingsAccessors, ConsolidationProviderAndModeFollowTheStoredValues)
{
    const QVariant absent;
    const struct {
        QVariant enabled;
        QVariant provider;
        ConsolidationProvider expectedProvider;
        ConsolidationMode expectedMode;
    } cases[] = {
        {absent, absent, ConsolidationProvider::claude, ConsolidationMode::off},
        {absent, QStringLiteral("ollama"), ConsolidationProvider::ollama, ConsolidationMode::off},
        {false, QStringLiteral("ollama"), ConsolidationProvider::ollama, ConsolidationMode::off},
        {true, absent, ConsolidationProvider::claude, ConsolidationMode::claude},
        {true, QStringLiteral("ollama"), ConsolidationProvider::ollama, ConsolidationMode::ollama},
        {true, QStringLiteral("Ollama"), ConsolidationProvider::claude, ConsolidationMode::claude},
        {true, QStringLiteral(" ollama"), ConsolidationProvider::claude, ConsolidationMode::claude},
        {true, QStringLiteral("claude"), ConsolidationProvider::claude, ConsolidationMode::claude},
        {true, QStringLiteral("gpt"), ConsolidationProvider::claude, ConsolidationMode::claude},
        {QStringLiteral("true"), QStringLiteral("ollama"), ConsolidationProvider::ollama, ConsolidationMode::ollama},
    };
    // Both keys are written on every case, and absent ones are removed, so no value lingers from
    // the previous case.
    for (const auto& testCase : cases) {
        store(QStringLiteral("consolidationEnabled"), testCase.enabled);
        store(QStringLiteral("consolidationProvider"), testCase.provider);
        const std::string label = "enabled " + testCase.enabled.toString().toStdString() + ", provider '"
            + testCase.provider.toString().toStdString() + "'";
        EXPECT_EQ(SettingsAccessors::consolidationProvider(), testCase.expectedProvider) << label;
        EXPECT_EQ(SettingsAccessors::consolidationMode(), testCase.expectedMode) << label;
    }
}

// Only a missing key or an empty string gives the fallback. Values of only spaces or a newline,
// and padded values, come back untouched, so the accessors do not trim.
TEST(SettingsAccessors, TextSettingsFallBackOnlyWhenMissingOrEmpty)
{
    using Accessor = QString (*)();
    const struct {
        const char* key;
        Accessor read;
        QString fallback;
    } settings[] = {
        {"consolidationPrompt", &SettingsAccessors::consolidationPrompt, SettingsAccessors::defaultConsolidationPrompt()},
        {"consolidationClaudeModel", &SettingsAccessors::consolidationClaudeModel, QStringLiteral("claude-sonnet-4-5")},
        {"consolidationOllamaEndpoint", &SettingsAccessors::consolidationOllamaEndpoint, QStringLiteral("http://localhost:11434")},
    };
    // Each accessor is run through the same five stored values, with its own fallback as the
    // expected result for the first two.
    for (const auto& setting : settings) {
        const QString key = QString::fromLatin1(setting.key);
        const struct {
            QVariant stored;
            QString expected;
        } cases[] = {
            {QVariant(), setting.fallback},
            {QString(), setting.fallback},
            {QStringLiteral("   "), QStringLiteral("   ")},
            {QStringLiteral("\n"), QStringLiteral("\n")},
            {QStringLiteral(" custom value \n"), QStringLiteral(" custom value \n")},
        };
        for (const auto& testCase : cases) {
            store(key, testCase.stored);
            EXPECT_EQ(setting.read(), testCase.expected) << setting.key << " = '" << testCase.stored.toString().toStdString() << "'";
        }
    }
}

// Pins the built-in prompt by byte count, its closing sentence, 14 lines with blank lines at
// indexes 1, 10 and 12, and two exact lines. Any change to its wording fails here.
TEST(SettingsAccessors, BuiltInPromptHasItsExactShape)
{
    const QByteArray prompt = SettingsAccessors::defaultConsolidationPrompt().toUtf8();
    EXPECT_EQ(prompt.size(), 936);
    EXPECT_TRUE(prompt.endsWith("with no preamble or postscript."));
    const QList<QByteArray> lines = prompt.split('\n');
    ASSERT_EQ(lines.size(), 14);
    for (int empty : {1, 10, 12})
        EXPECT_TRUE(lines[empty].isEmpty()) << "line " << empty + 1;
    EXPECT_EQ(lines[2], "Your output should:");
    EXPECT_EQ(lines[8], "- Include a brief \"## Key Takeaways\" section at the end");
}

// The default endpoint must parse as a URL with exactly this scheme, host and port and an empty
// path.
TEST(SettingsAccessors, DefaultEndpointIsTheLocalServicePort)
{
    const QUrl endpoint(SettingsAccessors::defaultConsolidationOllamaEndpoint());
    EXPECT_EQ(endpoint.scheme(), QStringLiteral("http"));
    EXPECT_EQ(endpoint.host(), QStringLiteral("localhost"));
    EXPECT_EQ(endpoint.port(), 11434);
    EXPECT_TRUE(endpoint.path().isEmpty());
}

// The folder is stored as UTF-8 path bytes. A path that is relative, empty, not valid UTF-8 or no
// longer existing resolves to the default root, and an untidy path with "/./" comes back cleaned.
TEST(SettingsAccessors, ExportRootResolvesAStoredFolderElseFallsBack)
{
    QTemporaryDir existing;
    QTemporaryDir removed;
    // The path is taken before removal so that it names a folder known not to exist.
    const QString removedPath = removed.path();
    removed.remove();
    const QVariant absent;
    const struct {
        const char* label;
        QVariant stored;
        QString expected;
    } cases[] = {
        {"nothing stored", absent, defaultExportRoot()},
        {"existing folder", existing.path().toUtf8(), existing.path()},
        {"existing folder, untidy path", (existing.path() + QStringLiteral("/./")).toUtf8(), existing.path()},
        {"deleted folder", removedPath.toUtf8(), defaultExportRoot()},
        {"relative path", QByteArray("exports"), defaultExportRoot()},
        {"not UTF-8", QByteArray("/tmp/\xff\xfe"), defaultExportRoot()},
        {"empty", QByteArray(), defaultExportRoot()},
    };
    for (const auto& testCase : cases) {
        store(QStringLiteral("exportRootBookmark"), testCase.stored);
        EXPECT_EQ(SettingsAccessors::exportRootURL(), testCase.expected) << testCase.label;
    }
}

// Setting stores the path's UTF-8 bytes, so a non-ASCII folder name round-trips. A missing folder,
// a relative path or an empty string is ignored and keeps the earlier value, while nullopt removes
// the key.
TEST(SettingsAccessors, MarkdownFolderIsStoredAsItsPathInUtf8)
{
    QTemporaryDir parent;
    const QString folder = QDir(parent.path()).filePath(QStringLiteral("Notizen für Vorlesungen"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString key = QStringLiteral("markdownExportDirectoryBookmark");

    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);

    SettingsAccessors::setMarkdownExportDirectory(folder);
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), folder);
    EXPECT_EQ(UserDefaults::standard()->value(key).toByteArray(), folder.toUtf8());

    // Folders that cannot be referenced leave the stored one in place.
    SettingsAccessors::setMarkdownExportDirectory(folder + QStringLiteral("/missing"));
    SettingsAccessors::setMarkdownExportDirectory(QStringLiteral("relative/notes"));
    SettingsAccessors::setMarkdownExportDirectory(QString());
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), folder);

    SettingsAccessors::setMarkdownExportDirectory(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard()->contains(key));
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);
}

// The stored folder is checked for existence on each read, so deleting it makes the accessor
// report nothing.
TEST(SettingsAccessors, MarkdownFolderThatVanishedReadsAsAbsent)
{
    auto folder = std::make_unique<QTemporaryDir>();
    SettingsAccessors::setMarkdownExportDirectory(folder->path());
    ASSERT_NE(SettingsAccessors::markdownExportDirectory(), std::nullopt);
    folder.reset();
    EXPECT_EQ(SettingsAccessors::markdownExportDirectory(), std::nullopt);
}
