#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

// Shared rules of the stored JSON: identifiers as upper-case UUID text (read
// in either case), dates as seconds since 2001-01-01 00:00:00 UTC, compact
// output, and no non-finite numbers.
namespace JsonCoding {

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
inline constexpr qint64 referenceDateUnixSeconds = 978307200;

QString uuidText(const QUuid& uuid);
// A string in the canonical 36-character form, in either letter case.
std::optional<QUuid> parseUuid(const QJsonValue& value);
std::optional<QUuid> parseUuid(const QString& text);

double secondsSinceReferenceDate(const QDateTime& date);
// To the millisecond, as dates are shown; stored times stay numbers.
QDateTime dateFromSecondsSinceReferenceDate(double seconds);
// Now, to the microsecond.
double currentSecondsSinceReferenceDate();

// Typed reads of required keys: nothing when the key is missing or of another type.
std::optional<QString> requiredString(const QJsonObject& object, QLatin1StringView key);
std::optional<double> requiredNumber(const QJsonObject& object, QLatin1StringView key);

} // namespace JsonCoding

// Thrown by nothing; returned by the encoders when a value cannot be written.
struct EncodingError
{
    QString message;
};

} // namespace vellumark
