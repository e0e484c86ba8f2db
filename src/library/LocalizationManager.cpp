/*
 * Loads the interface language's string table from per-subsystem JSON files and keeps it behind a
 * read-write lock, so lookups can come from any thread while the GUI thread swaps the table. The
 * constructor reads the stored language code, falling back to English when it is absent or
 * unknown, and loads that table. setCurrentLanguage() stores the code and reloads, and
 * reloadTable() emits bundleChanged only when the merged table actually differs. The static
 * string() keeps its own cache of the resource tables per code, filled on first use under a mutex
 * and independent of the current language. LocalizedStandardOrder's locale is kept in step with
 * the language.
 */
#include "library/LocalizationManager.h"

#include "library/LocalizedStandardOrder.h"
#include "platform/lifetime/SharedInstances.h"
#include "platform/settings/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace vellumark {

namespace {

const QString languageKey = QStringLiteral("appLanguage");

// Merges every "<subsystem>/<code>.json" below the folder; subsystems in name
// order, so a repeated key resolves the same way on every run.
QHash<QString, QString> loadTables(const QString& folder, const QString& code)
{
    QHash<QString, QString> table;
    const QStringList subsystems = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& subsystem : subsystems) {
        QFile file(QDir(folder).filePath(subsystem + QLatin1Char('/') + code + QStringLiteral(".json")));
        // A subsystem without a table for this code is skipped silently.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        // Malformed JSON, or JSON that is not an object, is logged and skipped without affecting
        // the other subsystems.
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            qWarning().noquote() << "[Vellumark] Unreadable string table" << file.fileName() << error.errorString();
            continue;
        }
        const QJsonObject object = document.object();
        // Non-string values are dropped. Because insert replaces, a key found in subsystems "a"
        // and "b" takes the text from "b".
        for (auto entry = object.begin(); entry != object.end(); ++entry) {
            if (entry.value().isString())
                table.insert(entry.key(), entry.value().toString());
        }
    }
    return table;
}

} // namespace

LocalizationManager& LocalizationManager::shared()
{
    return SharedInstances::get<LocalizationManager>([] {
        // Made without a parent; moving it to the application's thread gives it the main thread's
        // affinity even when shared() is first called from another thread.
        auto* created = new LocalizationManager(QStringLiteral(":/strings"));
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        // Names are listed in the interface language's order.
        LocalizedStandardOrder::setLocale(QLocale(code(created->currentLanguage())));
        // A direct connection updates the locale inside the emit, before setCurrentLanguage()
        // reloads and emits bundleChanged, so views redrawn then sort in the new order.
        QObject::connect(created, &LocalizationManager::currentLanguageChanged, created, [](Language language) {
            LocalizedStandardOrder::setLocale(QLocale(code(language)));
        }, Qt::DirectConnection);
        return created;
    });
}

LocalizationManager::LocalizationManager(const QString& tablesFolder, QObject* parent)
    : QObject(parent)
    , m_tablesFolder(tablesFolder)
{
    const QString stored = UserDefaults::standard()->value(languageKey, QStringLiteral("en")).toString();
    // A stored code that matches no language, such as "pt", falls back to English.
    m_currentLanguage = languageFromCode(stored).value_or(Language::english);
    reloadTable();
}

void LocalizationManager::setCurrentLanguage(Language language)
{
    if (language != m_currentLanguage) {
        m_currentLanguage = language;
        Q_EMIT currentLanguageChanged(language);
    }
    UserDefaults::standard()->setValue(languageKey, code(language));
    reloadTable();
}

void LocalizationManager::reloadTable()
{
    QHash<QString, QString> table = loadTables(m_tablesFolder, code(m_currentLanguage));
    // Without any table for the language, the English texts stand in.
    if (table.isEmpty() && m_currentLanguage != Language::english)
        table = loadTables(m_tablesFolder, code(Language::english));
    {
        QWriteLocker locker(&m_tableLock);
        // Setting the same language again yields an equal table, so no redraw is triggered.
        if (table == m_table)
            return;
        m_table = std::move(table);
    }
    // Emitted after the write lock is released, so slots that call string() can take the read
    // lock.
    Q_EMIT bundleChanged();
}

QString LocalizationManager::string(const QString& key) const
{
    QReadLocker locker(&m_tableLock);
    // A missing key returns the key itself.
    return m_table.value(key, key);
}

QList<LocalizationManager::Language> LocalizationManager::allLanguages()
{
    return {Language::english, Language::spanish, Language::french, Language::italian, Language::german};
}

QString LocalizationManager::code(Language language)
{
    switch (language) {
    case Language::english: return QStringLiteral("en");
    case Language::spanish: return QStringLiteral("es");
    case Language::french: return QStringLiteral("fr");
    case Language::italian: return QStringLiteral("it");
    case Language::german: return QStringLiteral("de");
    }
    return QStringLiteral("en");
}

QString LocalizationManager::displayName(Language language)
{
    switch (language) {
    case Language::english: return QStringLiteral("English");
    case Language::spanish: return QStringLiteral("Español");
    case Language::french: return QStringLiteral("Français");
    case Language::italian: return QStringLiteral("Italiano");
    case Language::german: return QStringLiteral("Deutsch");
    }
    return QStringLiteral("English");
}

std::optional<LocalizationManager::Language> LocalizationManager::languageFromCode(const QString& code)
{
    for (Language language : allLanguages()) {
        if (LocalizationManager::code(language) == code)
            return language;
    }
    return std::nullopt;
}

QString LocalizationManager::string(const QString& key, const QStringList& arguments, Language language)
{
    static QMutex mutex;
    static QHash<QString, QHash<QString, QString>> tablesByCode;
    // Every code's table is cached, empty ones included, so a code without files is read only
    // once.
    auto lookup = [&](const QString& languageCode) -> std::optional<QString> {
        QMutexLocker locker(&mutex);
        auto found = tablesByCode.find(languageCode);
        if (found == tablesByCode.end())
            found = tablesByCode.insert(languageCode, loadTables(QStringLiteral(":/strings"), languageCode));
        const auto text = found->constFind(key);
        return text == found->cend() ? std::nullopt : std::optional<QString>(*text);
    };
    // The English lookup runs even when the language has the key, because it is an argument.
    // Example: a key found only in English gives the English text; a key found nowhere gives the
    // key.
    const QString pattern = lookup(code(language)).value_or(lookup(code(Language::english)).value_or(key));
    return format(pattern, arguments);
}

QString LocalizationManager::format(const QString& pattern, const QStringList& arguments)
{
    QString result;
    result.reserve(pattern.size());
    for (qsizetype index = 0; index < pattern.size(); ++index) {
        // Only one digit is read: "%10" becomes argument 1 followed by "0". "%0", or "%3" with two
        // arguments, stays literal. For example, "%1 of %2" with ["3","5"] gives "3 of 5".
        if (pattern[index] == QLatin1Char('%') && index + 1 < pattern.size() && pattern[index + 1].isDigit()) {
            const int number = pattern[index + 1].digitValue();
            if (number >= 1 && number <= arguments.size()) {
                result += arguments[number - 1];
                // Skips the digit already consumed. Inserted text is never rescanned.
                ++index;
                continue;
            }
        }
        result += pattern[index];
    }
    return result;
}

QString localized(const QString& key)
{
    return LocalizationManager::shared().string(key);
}

QString localized(const QString& key, const QStringList& arguments)
{
    // Uses the current language's table, then substitutes the arguments.
    return LocalizationManager::format(LocalizationManager::shared().string(key), arguments);
}

} // namespace vellumark
