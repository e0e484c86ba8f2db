#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

// A coloured highlight of a phrase of one passage.
struct TextHighlight
{
    enum class HighlightColor { yellow, green, blue, pink };

    QUuid id;
    double passageTimestamp = 0;
    QString anchorText;
    HighlightColor color = HighlightColor::yellow;
    // When the highlight was made, in seconds since 2001-01-01 00:00:00 UTC: the
    // stored number itself, so that a read and a store give it back unchanged.
    // JsonCoding::dateFromSecondsSinceReferenceDate() turns it into a date for display.
    double createdAt = 0;

    static TextHighlight make(double passageTimestamp, const QString& anchorText, HighlightColor color);

    bool operator==(const TextHighlight& other) const = default;

    static QString rawValue(HighlightColor color);
    // Exact, case-sensitive match of "yellow", "green", "blue" or "pink".
    static std::optional<HighlightColor> colorFromRawValue(const QString& rawValue);
    static QList<HighlightColor> allColors();
    // The opaque sRGB swatch colour of a highlight colour.
    static QColor swatchColor(HighlightColor color);

    std::optional<QJsonObject> toJson() const;
    static std::optional<TextHighlight> fromJson(const QJsonValue& value);
};

} // namespace vellumark
