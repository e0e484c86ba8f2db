/*
 * Builds margin notes and turns them to and from JSON objects, with the side stored as the text
 * "right" or "left". make() stamps a fresh id and the current time. toJson refuses a note with a
 * non-finite number. fromJson needs every field and a known side, and gives no note otherwise.
 */
#include "library/MarginNote.h"

#include "library/JsonCoding.h"

#include <cmath>

namespace vellumark {

MarginNote MarginNote::make(double passageTimestamp, const QString& anchorText, const QString& noteText, Side side)
{
    // createdAt stays the raw seconds count rather than a date object.
    return MarginNote{QUuid::createUuid(), passageTimestamp, anchorText, noteText, side,
                      JsonCoding::currentSecondsSinceReferenceDate()};
}

QString MarginNote::rawValue(Side side)
{
    return side == Side::left ? QStringLiteral("left") : QStringLiteral("right");
}

std::optional<MarginNote::Side> MarginNote::sideFromRawValue(const QString& rawValue)
{
    for (Side side : allSides()) {
        if (MarginNote::rawValue(side) == rawValue)
            return side;
    }
    return std::nullopt;
}

QList<MarginNote::Side> MarginNote::allSides()
{
    return {Side::right, Side::left};
}

std::optional<QJsonObject> MarginNote::toJson() const
{
    // JSON has no form for NaN or infinity, so rather than write a number that could not be read
    // back, the whole note is refused.
    if (!std::isfinite(passageTimestamp) || !std::isfinite(createdAt))
        return std::nullopt;
    return QJsonObject{
        {QLatin1String("id"), JsonCoding::uuidText(id)},
        {QLatin1String("passageTimestamp"), passageTimestamp},
        {QLatin1String("anchorText"), anchorText},
        {QLatin1String("noteText"), noteText},
        {QLatin1String("side"), rawValue(side)},
        {QLatin1String("createdAt"), createdAt},
    };
}

std::optional<MarginNote> MarginNote::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = JsonCoding::parseUuid(object.value(QLatin1String("id")));
    const auto passageTimestamp = JsonCoding::requiredNumber(object, QLatin1String("passageTimestamp"));
    const auto anchorText = JsonCoding::requiredString(object, QLatin1String("anchorText"));
    const auto noteText = JsonCoding::requiredString(object, QLatin1String("noteText"));
    const auto sideText = JsonCoding::requiredString(object, QLatin1String("side"));
    const auto createdAt = JsonCoding::requiredNumber(object, QLatin1String("createdAt"));
    // If any one of the six reads gave nothing, the whole note is rejected; no field is defaulted.
    if (!id || !passageTimestamp || !anchorText || !noteText || !sideText || !createdAt)
        return std::nullopt;
    const auto side = sideFromRawValue(*sideText);
    // A side such as "Left" or "top" rejects the note even when every other field is sound.
    if (!side)
        return std::nullopt;
    return MarginNote{*id, *passageTimestamp, *anchorText, *noteText, *side, *createdAt};
}

} // namespace vellumark
