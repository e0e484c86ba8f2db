/*
 * Builds, encodes and decodes user notes. make stamps a new random UUID and the current time,
 * toJson returns nothing when a number is not finite, and fromJson needs all four keys with their
 * JSON types.
 */
#include "library/UserNote.h"

#include "library/JsonCoding.h"

#include <cmath>

namespace vellumark {

UserNote UserNote::make(double afterTimestamp, const QString& text)
{
    return UserNote{QUuid::createUuid(), afterTimestamp, text, JsonCoding::currentSecondsSinceReferenceDate()};
}

std::optional<QJsonObject> UserNote::toJson() const
{
    // JSON has no form for NaN or infinity, so such a note is not written.
    if (!std::isfinite(afterTimestamp) || !std::isfinite(createdAt))
        return std::nullopt;
    return QJsonObject{
        {QLatin1String("id"), JsonCoding::uuidText(id)},
        {QLatin1String("afterTimestamp"), afterTimestamp},
        {QLatin1String("text"), text},
        {QLatin1String("createdAt"), createdAt},
    };
}

std::optional<UserNote> UserNote::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = JsonCoding::parseUuid(object.value(QLatin1String("id")));
    const auto afterTimestamp = JsonCoding::requiredNumber(object, QLatin1String("afterTimestamp"));
    const auto text = JsonCoding::requiredString(object, QLatin1String("text"));
    const auto createdAt = JsonCoding::requiredNumber(object, QLatin1String("createdAt"));
    // Any missing or mistyped field rejects the note; there are no defaults.
    if (!id || !afterTimestamp || !text || !createdAt)
        return std::nullopt;
    return UserNote{*id, *afterTimestamp, *text, *createdAt};
}

} // namespace vellumark
