#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

// A note anchored to a phrase of one passage, shown in a margin.
struct MarginNote
{
    enum class Side { right, left };

    QUuid id;
    double passageTimestamp = 0;
    QString anchorText;
    QString noteText;
    Side side = Side::right;
    // When the note was made, in seconds since 2001-01-01 00:00:00 UTC: the
    // stored number itself, so that a read and a store give it back unchanged.
    // JsonCoding::dateFromSecondsSinceReferenceDate() turns it into a date for display.
    double createdAt = 0;

    static MarginNote make(double passageTimestamp, const QString& anchorText, const QString& noteText, Side side);

    bool operator==(const MarginNote& other) const = default;

    static QString rawValue(Side side);
    // Exact, case-sensitive match of "right" or "left".
    static std::optional<Side> sideFromRawValue(const QString& rawValue);
    static QList<Side> allSides();

    std::optional<QJsonObject> toJson() const;
    static std::optional<MarginNote> fromJson(const QJsonValue& value);
};

} // namespace vellumark
