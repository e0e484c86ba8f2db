/*
 * Looks up a subsystem's text pattern by key and fills in its numbered arguments. Each resource
 * file is parsed once per subsystem and language and then cached in a process-wide map guarded by
 * a mutex, so callers on any thread share the same parsed tables.
 */
#include "StringTable.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace vellumark {

namespace {

QJsonObject loadTable(const QString& subsystem, const QString& languageCode)
{
    static QMutex mutex;
    static QHash<QString, QJsonObject> tables;
    const QString path = QStringLiteral(":/strings/%1/%2.json").arg(subsystem, languageCode);
    QMutexLocker locker(&mutex);
    const auto found = tables.constFind(path);
    if (found != tables.constEnd())
        return *found;
    QJsonObject table;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        table = QJsonDocument::fromJson(file.readAll()).object();
    // A missing or unreadable file caches an empty table. Later calls therefore do not retry the
    // file and go straight to the English or key fallback.
    tables.insert(path, table);
    return table;
}

} // namespace

QString StringTable::text(const QString& subsystem, const QString& key, const QStringList& arguments,
                          const QString& languageCode)
{
    QString pattern = loadTable(subsystem, languageCode).value(key).toString();
    // An empty string stored in the table counts as missing, just like an absent key.
    if (pattern.isEmpty())
        pattern = loadTable(subsystem, QStringLiteral("en")).value(key).toString();
    if (pattern.isEmpty())
        pattern = key;
    // Replace every placeholder in one pass so that an argument holding "%2"
    // is never expanded again.
    QString result;
    result.reserve(pattern.size());
    for (qsizetype index = 0; index < pattern.size(); ++index) {
        // Only one digit after "%" is read, so "%12" becomes argument 1 followed by "2". "%0", or
        // a number beyond the argument count, stays as written: "%1 of %3" with ["a", "b"] gives
        // "a of %3".
        if (pattern[index] == QLatin1Char('%') && index + 1 < pattern.size() && pattern[index + 1].isDigit()) {
            const int number = pattern[index + 1].digitValue();
            if (number >= 1 && number <= arguments.size()) {
                result += arguments[number - 1];
                ++index;
                continue;
            }
        }
        result += pattern[index];
    }
    return result;
}

} // namespace vellumark
