#pragma once

#include <QColor>
#include <QDateTime>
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
    QDateTime createdAt;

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
