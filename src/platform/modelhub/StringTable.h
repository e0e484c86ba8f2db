#pragma once

#include <QString>
#include <QStringList>

namespace vellumark {

// Reads the interface texts that a subsystem ships as resources under
// ":/strings/<subsystem>/<language>.json". A key missing from the language
// falls back to English, then to the key itself. "%1", "%2", ... are replaced
// by the arguments in order.
class StringTable
{
public:
    static QString text(const QString& subsystem, const QString& key, const QStringList& arguments = {},
                        const QString& languageCode = QStringLiteral("en"));
};

} // namespace vellumark
