#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace vellumark {

// An inline note placed after a timeline item (transcript tab: its time in
// seconds; notes tab: a paragraph index).
struct UserNote
{
    QUuid id;
    double afterTimestamp = 0;
    QString text;
    // When the note was made, in seconds since 2001-01-01 00:00:00 UTC: the
    // stored number itself, so that a read and a store give it back unchanged.
    // JsonCoding::dateFromSecondsSinceReferenceDate() turns it into a date for display.
    double createdAt = 0;

    static UserNote make(double afterTimestamp, const QString& text);

    bool operator==(const UserNote& other) const = default;

    // Nothing when a number is not finite.
    std::optional<QJsonObject> toJson() const;
    static std::optional<UserNote> fromJson(const QJsonValue& value);
};

} // namespace vellumark
