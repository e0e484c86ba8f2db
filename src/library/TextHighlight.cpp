/*
 * Creates highlights with a fresh UUID and the current time, maps the four colours to stored names
 * and swatch colours, and turns highlights into JSON objects and back. toJson and fromJson use the
 * same five keys and the same colour names from rawValue.
 */
#include "library/TextHighlight.h"

#include "library/JsonCoding.h"

#include <cmath>

namespace vellumark {

TextHighlight TextHighlight::make(double passageTimestamp, const QString& anchorText, HighlightColor color)
{
    return TextHighlight{QUuid::createUuid(), passageTimestamp, anchorText, color,
                         JsonCoding::currentSecondsSinceReferenceDate()};
}

QString TextHighlight::rawValue(HighlightColor color)
{
    switch (color) {
    case HighlightColor::yellow: return QStringLiteral("yellow");
    case HighlightColor::green: return QStringLiteral("green");
    case HighlightColor::blue: return QStringLiteral("blue");
    case HighlightColor::pink: return QStringLiteral("pink");
    }
    // Reached only for a value outside the enum's four cases, which falls back to yellow, the
    // field's default.
    return QStringLiteral("yellow");
}

std::optional<TextHighlight::HighlightColor> TextHighlight::colorFromRawValue(const QString& rawValue)
{
    // Matching goes through rawValue, so the names are spelled once, and only colours in
    // allColors() can be read back.
    for (HighlightColor color : allColors()) {
        if (TextHighlight::rawValue(color) == rawValue)
            return color;
    }
    return std::nullopt;
}

QList<TextHighlight::HighlightColor> TextHighlight::allColors()
{
    return {HighlightColor::yellow, HighlightColor::green, HighlightColor::blue, HighlightColor::pink};
}

QColor TextHighlight::swatchColor(HighlightColor color)
{
    switch (color) {
    case HighlightColor::yellow: return QColor(253, 224, 71);
    case HighlightColor::green: return QColor(134, 239, 172);
    case HighlightColor::blue: return QColor(147, 197, 253);
    case HighlightColor::pink: return QColor(249, 168, 212);
    }
    return QColor(253, 224, 71);
}

std::optional<QJsonObject> TextHighlight::toJson() const
{
    // A non-finite time has no JSON number form, so such a highlight is not encoded at all rather
    // than stored with a changed value.
    if (!std::isfinite(passageTimestamp) || !std::isfinite(createdAt))
        return std::nullopt;
    return QJsonObject{
        {QLatin1String("id"), JsonCoding::uuidText(id)},
        {QLatin1String("passageTimestamp"), passageTimestamp},
        {QLatin1String("anchorText"), anchorText},
        {QLatin1String("color"), rawValue(color)},
        {QLatin1String("createdAt"), createdAt},
    };
}

std::optional<TextHighlight> TextHighlight::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = JsonCoding::parseUuid(object.value(QLatin1String("id")));
    const auto passageTimestamp = JsonCoding::requiredNumber(object, QLatin1String("passageTimestamp"));
    const auto anchorText = JsonCoding::requiredString(object, QLatin1String("anchorText"));
    const auto colorText = JsonCoding::requiredString(object, QLatin1String("color"));
    const auto createdAt = JsonCoding::requiredNumber(object, QLatin1String("createdAt"));
    // All five fields must be present and well typed. An unknown colour name such as "Yellow" also
    // rejects the whole highlight rather than falling back to a default.
    if (!id || !passageTimestamp || !anchorText || !colorText || !createdAt)
        return std::nullopt;
    const auto color = colorFromRawValue(*colorText);
    if (!color)
        return std::nullopt;
    return TextHighlight{*id, *passageTimestamp, *anchorText, *color, *createdAt};
}

} // namespace vellumark
