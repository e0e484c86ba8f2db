/*
 * Tests the localization manager against JSON string tables. A fixture writes tables for each
 * subsystem and language into a temporary folder, and each test builds a manager over that folder.
 * Those tests check the starting language taken from the "appLanguage" user default, switching and
 * its signals, fallback for missing keys or tables, and a malformed file. Other tests cover the
 * fixed list of five languages and the shared instance, whose language also sets the name
 * collation order. The last group scans the real source tree: every "strings" folder must hold
 * five tables with the same keys, and every literal key passed to a lookup must have an English
 * text.
 */
#include "library/LocalizationManager.h"
#include "library/LocalizedStandardOrder.h"

#include "platform/settings/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "TestPrinters.h"

#include <gtest/gtest.h>

using namespace vellumark;
using Language = LocalizationManager::Language;

namespace {

// Two subsystems' tables in a temporary folder, laid out like the resources.
class LocalizationManagerTest : public ::testing::Test
{
protected:
    // The gaps are deliberate. "farewell" has no German text, alpha has no Spanish table, and no
    // subsystem has French or Italian tables; the fallback tests depend on this.
    void SetUp() override
    {
        writeTable(QStringLiteral("alpha"), QStringLiteral("en"), {{"greeting", "Hello"}, {"farewell", "Goodbye"}});
        writeTable(QStringLiteral("alpha"), QStringLiteral("de"), {{"greeting", "Hallo"}});
        writeTable(QStringLiteral("beta"), QStringLiteral("en"), {{"import.title", "Import"}});
        writeTable(QStringLiteral("beta"), QStringLiteral("de"), {{"import.title", "Importieren"}});
        writeTable(QStringLiteral("beta"), QStringLiteral("es"), {{"import.title", "Importar"}});
    }

    // Builds a flat JSON object from the pairs; if a key repeats, the later text replaces the
    // earlier one.
    void writeTable(const QString& subsystem, const QString& code, const QList<QPair<const char*, const char*>>& entries)
    {
        QJsonObject object;
        for (const auto& [key, text] : entries)
            object.insert(QString::fromUtf8(key), QString::fromUtf8(text));
        writeFile(subsystem, code, QJsonDocument(object).toJson());
    }

    // Writes raw bytes, so a test can also store malformed JSON. It creates the subsystem folder
    // first, giving <folder>/<subsystem>/<code>.json.
    void writeFile(const QString& subsystem, const QString& code, const QByteArray& contents)
    {
        QDir(m_folder.path()).mkpath(subsystem);
        QFile file(QDir(m_folder.path()).filePath(subsystem + QLatin1Char('/') + code + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // Returns an invalid QVariant when the key is absent, so a test can tell "never written" from
    // a written value.
    QVariant storedLanguage() const { return UserDefaults::standard()->value(QStringLiteral("appLanguage")); }

    // Removed with the fixture, so every test starts from exactly the tables written in SetUp.
    QTemporaryDir m_folder;
};

} // namespace

TEST_F(LocalizationManagerTest, StartsInTheStoredLanguageWithoutWritingIt)
{
    // Only an exact lowercase code of a supported language is accepted. "pt" is unsupported, "EN"
    // has the wrong case, and the empty and absent values all give English.
    const struct {
        QVariant stored;
        Language expected;
    } cases[] = {
        {QVariant(), Language::english},
        {QStringLiteral("de"), Language::german},
        {QStringLiteral("it"), Language::italian},
        {QStringLiteral("pt"), Language::english},
        {QStringLiteral("EN"), Language::english},
        {QStringLiteral(""), Language::english},
    };
    // User defaults persist between cases and tests, so each case sets or removes the key before
    // constructing.
    for (const auto& testCase : cases) {
        if (testCase.stored.isValid())
            UserDefaults::standard()->setValue(QStringLiteral("appLanguage"), testCase.stored);
        else
            UserDefaults::standard()->remove(QStringLiteral("appLanguage"));

        LocalizationManager manager(m_folder.path());
        EXPECT_EQ(manager.currentLanguage(), testCase.expected) << testCase.stored.toString().toStdString();
        // Reading must not rewrite the stored value: "EN" and "pt" stay exactly as stored.
        EXPECT_EQ(storedLanguage(), testCase.stored) << testCase.stored.toString().toStdString();
    }
}

TEST_F(LocalizationManagerTest, ChoosingALanguageStoresItAndSwitchesTheTexts)
{
    LocalizationManager manager(m_folder.path());
    EXPECT_EQ(manager.string(QStringLiteral("greeting")), QStringLiteral("Hello"));
    EXPECT_EQ(manager.string(QStringLiteral("import.title")), QStringLiteral("Import"));
    // The spies are attached after construction, so they count only the switch below.
    QSignalSpy languageSpy(&manager, &LocalizationManager::currentLanguageChanged);
    QSignalSpy bundleSpy(&manager, &LocalizationManager::bundleChanged);

    manager.setCurrentLanguage(Language::german);

    EXPECT_EQ(storedLanguage(), QVariant(QStringLiteral("de")));
    EXPECT_EQ(languageSpy.count(), 1);
    EXPECT_EQ(bundleSpy.count(), 1);
    EXPECT_EQ(manager.string(QStringLiteral("greeting")), QStringLiteral("Hallo"));
    EXPECT_EQ(manager.string(QStringLiteral("import.title")), QStringLiteral("Importieren"));
    // Missing from the German table: the key itself, not the English text.
    EXPECT_EQ(manager.string(QStringLiteral("farewell")), QStringLiteral("farewell"));
    // An unknown key comes back unchanged in any language.
    EXPECT_EQ(manager.string(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));

    // The next start shows the same language.
    EXPECT_EQ(LocalizationManager(m_folder.path()).currentLanguage(), Language::german);
}

// Stored "EN" starts as English. Choosing English again rewrites the value to the exact "en" but
// emits neither signal, because the language did not change.
TEST_F(LocalizationManagerTest, ChoosingTheCurrentLanguageStoresItAgainWithoutNotifying)
{
    UserDefaults::standard()->setValue(QStringLiteral("appLanguage"), QStringLiteral("EN"));
    LocalizationManager manager(m_folder.path());
    QSignalSpy languageSpy(&manager, &LocalizationManager::currentLanguageChanged);
    QSignalSpy bundleSpy(&manager, &LocalizationManager::bundleChanged);

    manager.setCurrentLanguage(Language::english);

    EXPECT_EQ(storedLanguage(), QVariant(QStringLiteral("en")));
    EXPECT_EQ(languageSpy.count(), 0);
    EXPECT_EQ(bundleSpy.count(), 0);
    EXPECT_EQ(manager.string(QStringLiteral("greeting")), QStringLiteral("Hello"));
}

// French has no table in any subsystem, so every text comes from the English tables.
TEST_F(LocalizationManagerTest, ALanguageWithoutAnyTableShowsTheEnglishTexts)
{
    LocalizationManager manager(m_folder.path());
    manager.setCurrentLanguage(Language::french);
    EXPECT_EQ(manager.string(QStringLiteral("greeting")), QStringLiteral("Hello"));

    // Spanish has a table in one subsystem only: that one is used alone.
    manager.setCurrentLanguage(Language::spanish);
    EXPECT_EQ(manager.string(QStringLiteral("import.title")), QStringLiteral("Importar"));
    // Spanish exists only in beta. Alpha's key then falls back to the key itself, not to English,
    // so English is used only when no subsystem has the language.
    EXPECT_EQ(manager.string(QStringLiteral("greeting")), QStringLiteral("greeting"));
}

TEST_F(LocalizationManagerTest, ABrokenTableLeavesTheOthersReadable)
{
    // Overwrites alpha/en with truncated JSON. Alpha's key then comes back as itself, while
    // beta/en still loads, so a parse failure drops only that one file.
    writeFile(QStringLiteral("alpha"), QStringLiteral("en"), "{ \"greeting\": ");
    LocalizationManager manager(m_folder.path());
    EXPECT_EQ(manager.string(QStringLiteral("greeting")), QStringLiteral("greeting"));
    EXPECT_EQ(manager.string(QStringLiteral("import.title")), QStringLiteral("Import"));
}

// The order of allLanguages is fixed, and each display name is the language's own name. code and
// languageFromCode must round-trip for all five.
TEST(LocalizationManagerLanguages, CodesAndNamesInTheirOrder)
{
    const struct {
        Language language;
        const char* code;
        const char* name;
    } expected[] = {
        {Language::english, "en", "English"},
        {Language::spanish, "es", "Español"},
        {Language::french, "fr", "Français"},
        {Language::italian, "it", "Italiano"},
        {Language::german, "de", "Deutsch"},
    };
    const QList<Language> all = LocalizationManager::allLanguages();
    ASSERT_EQ(all.size(), 5);
    for (int index = 0; index < 5; ++index) {
        EXPECT_EQ(all[index], expected[index].language);
        EXPECT_EQ(LocalizationManager::code(all[index]), QString::fromUtf8(expected[index].code));
        EXPECT_EQ(LocalizationManager::displayName(all[index]), QString::fromUtf8(expected[index].name));
        EXPECT_EQ(LocalizationManager::languageFromCode(QString::fromUtf8(expected[index].code)), expected[index].language);
    }
    // languageFromCode compares exactly, so a code differing only in case gives no language.
    EXPECT_EQ(LocalizationManager::languageFromCode(QStringLiteral("De")), std::nullopt);
}

// The shared instance reads the tables compiled in as Qt resources. The free localized() looks
// keys up the same way, and shared() returns the same object on every call.
TEST(LocalizationManagerShared, ReadsTheTablesBuiltIntoTheApplication)
{
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/strings/library/en.json")));
    EXPECT_EQ(localized(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
    EXPECT_EQ(&LocalizationManager::shared(), &LocalizationManager::shared());
}

// LocalizedStandardOrder takes its locale from the shared manager's current language.
TEST(LocalizationManagerShared, NamesAreOrderedInTheInterfaceLanguage)
{
    // Spanish files "ñ" as a letter of its own after "n"; English as an "n".
    UserDefaults::standard()->setValue(QStringLiteral("appLanguage"), QStringLiteral("es"));
    LocalizationManager& manager = LocalizationManager::shared();
    EXPECT_EQ(LocalizedStandardOrder::locale().language(), QLocale::Spanish);
    EXPECT_TRUE(LocalizedStandardOrder::lessThan(QStringLiteral("nz"), QStringLiteral("ñu")));

    // Switching the shared manager to English changes the collation locale, so the same pair sorts
    // the other way.
    manager.setCurrentLanguage(Language::english);
    EXPECT_EQ(LocalizedStandardOrder::locale().language(), QLocale::English);
    EXPECT_TRUE(LocalizedStandardOrder::lessThan(QStringLiteral("ñu"), QStringLiteral("nz")));
}

// Every string table of the source tree, and every key the code looks up.
namespace {

// The build supplies VELLUMARK_SOURCE_DIR as a string literal joined at compile time, so these
// tests read the source files, not the resources.
const QString sourceFolder = QStringLiteral(VELLUMARK_SOURCE_DIR "/src");

// Finds every folder named "strings" under src and loads <code>.json there for each of the five
// languages. The result maps subsystem to language code to table. A missing or unparsable file
// records a failure and stores an empty object, so the key comparison fails as well.
QMap<QString, QMap<QString, QJsonObject>> tablesBySubsystem()
{
    QMap<QString, QMap<QString, QJsonObject>> result;
    QDirIterator folders(sourceFolder, {QStringLiteral("strings")}, QDir::Dirs, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        // The subsystem is the parent folder relative to src, for example src/library/strings
        // gives "library".
        const QString subsystem = QDir(sourceFolder).relativeFilePath(QFileInfo(folder).path());
        for (Language language : LocalizationManager::allLanguages()) {
            const QString code = LocalizationManager::code(language);
            QFile file(QDir(folder).filePath(code + QStringLiteral(".json")));
            QJsonObject table;
            if (file.open(QIODevice::ReadOnly)) {
                QJsonParseError error;
                const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
                EXPECT_EQ(error.error, QJsonParseError::NoError) << file.fileName().toStdString() << ": " << error.errorString().toStdString();
                EXPECT_TRUE(document.isObject()) << file.fileName().toStdString();
                table = document.object();
            } else {
                ADD_FAILURE() << "missing " << file.fileName().toStdString();
            }
            // Stored even when empty, so each subsystem always has an entry for all five codes.
            result[subsystem][code] = table;
        }
    }
    return result;
}

// The literal keys of every lookup call outside comment lines.
QStringList lookedUpKeys(QString code)
{
    // Removes only lines that start with //; a comment that follows code on the same line is still
    // scanned.
    static const QRegularExpression commentLine(QStringLiteral(R"(^\s*//.*$)"), QRegularExpression::MultilineOption);
    // Matches localized( or LocalizationManager::shared().string(, then an optional
    // QStringLiteral, QLatin1String, QString or QLatin1StringView wrapper, an optional u prefix
    // and a string literal. Capture 1 is the literal's body with any escapes as written. \b
    // rejects names that merely end in "localized", and a non-literal argument has no quote, so it
    // is skipped.
    static const QRegularExpression lookup(QStringLiteral(
        R"re((?:\blocalized|LocalizationManager::shared\(\)\s*\.\s*string)\(\s*(?:QStringLiteral\(|QLatin1String\(|QString\(|QLatin1StringView\()?\s*u?"((?:[^"\\]|\\.)*)")re"));
    code.remove(commentLine);
    QStringList keys;
    auto matches = lookup.globalMatch(code);
    while (matches.hasNext())
        keys.append(matches.next().captured(1));
    return keys;
}

} // namespace

// The "library" check keeps a wrong source path, which finds no tables, from passing with nothing
// checked.
TEST(InterfaceTexts, EveryTableHasTheSameKeysInAllFiveLanguages)
{
    const auto tables = tablesBySubsystem();
    ASSERT_TRUE(tables.contains(QStringLiteral("library")));
    for (auto subsystem = tables.begin(); subsystem != tables.end(); ++subsystem) {
        // QJsonObject::keys returns the keys sorted, so the order of entries in a file does not
        // affect the comparison.
        const QStringList englishKeys = subsystem.value().value(QStringLiteral("en")).keys();
        for (auto table = subsystem.value().begin(); table != subsystem.value().end(); ++table) {
            const QString where = subsystem.key() + QLatin1Char('/') + table.key() + QStringLiteral(".json");
            EXPECT_EQ(table.value().keys(), englishKeys) << where.toStdString();
            for (auto entry = table.value().begin(); entry != table.value().end(); ++entry) {
                // Each text must be a JSON string and must not be empty.
                EXPECT_TRUE(entry.value().isString() && !entry.value().toString().isEmpty())
                    << where.toStdString() << ": " << entry.key().toStdString();
            }
        }
    }
}

// English keys from all subsystems are pooled, so a key only has to exist in some subsystem, not
// in the one holding the calling file.
TEST(InterfaceTexts, EveryKeyLookedUpInTheCodeHasAnEnglishText)
{
    QSet<QString> englishKeys;
    const auto tables = tablesBySubsystem();
    for (const auto& subsystem : tables) {
        for (const QString& key : subsystem.value(QStringLiteral("en")).keys())
            englishKeys.insert(key);
    }

    // Scans every .cpp and .h below src, including subfolders.
    QDirIterator files(sourceFolder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        for (const QString& key : lookedUpKeys(QString::fromUtf8(file.readAll()))) {
            EXPECT_TRUE(englishKeys.contains(key))
                << "\"" << key.toStdString() << "\" in " << QDir(sourceFolder).relativeFilePath(file.fileName()).toStdString()
                << " has no English text";
        }
    }
}

// Checks the pattern itself on samples: wrappers, spaces inside the parentheses, the u prefix, two
// calls on one line, a comment line, a longer identifier, and a variable argument.
TEST(InterfaceTexts, LookupsAreFoundInEveryWrittenForm)
{
    const struct {
        const char* code;
        QStringList keys;
    } cases[] = {
        {"label->setText(localized(QStringLiteral(\"import.title\")));", {QStringLiteral("import.title")}},
        {"localized( \"a.b\" ) + localized(u\"c.d\")", {QStringLiteral("a.b"), QStringLiteral("c.d")}},
        {"LocalizationManager::shared().string(QLatin1String(\"e.f\"))", {QStringLiteral("e.f")}},
        {"    // localized(QStringLiteral(\"only.in.a.comment\"))", {}},
        {"notlocalized(\"x\"); localized(key)", {}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(lookedUpKeys(QString::fromUtf8(testCase.code)), testCase.keys) << testCase.code;
}
