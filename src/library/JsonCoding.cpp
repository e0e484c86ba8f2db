/*
 * Converts identifiers and dates between their Qt types and the stored JSON forms, and reads
 * required keys with type checks; a bad value gives nothing instead of an error.
 */
#include "library/JsonCoding.h"

#include <chrono>
#include <cmath>

namespace vellumark::JsonCoding {

QString uuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString& text)
{
    // Only the plain 36-character form passes; braced forms, which fromString also accepts, are
    // longer and are refused.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(text);
    // fromString gives the null UUID for unreadable text, so a null result is kept only when the
    // text itself spelled it.
    if (uuid.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return uuid;
}

std::optional<QUuid> parseUuid(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return parseUuid(value.toString());
}

double secondsSinceReferenceDate(const QDateTime& date)
{
    // Example: 2001-01-01 00:00:01.5 UTC is 978307201500 ms since the epoch, so this gives
    // 978307201.5 − 978307200 = 1.5.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(referenceDateUnixSeconds);
}

QDateTime dateFromSecondsSinceReferenceDate(double seconds)
{
    const double milliseconds = std::round((seconds + double(referenceDateUnixSeconds)) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), Qt::UTC);
}

double currentSecondsSinceReferenceDate()
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The offset is subtracted in whole microseconds before the single division, so only that
    // division rounds.
    return double(sinceEpoch.count() - referenceDateUnixSeconds * 1000000) / 1e6;
}

std::optional<QString> requiredString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<double> requiredNumber(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // isDouble() is true for any JSON number, integers included.
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

} // namespace vellumark::JsonCoding
