#pragma once

#include <QDateTime>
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
    QDateTime createdAt;

    static UserNote make(double afterTimestamp, const QString& text);

    bool operator==(const UserNote& other) const = default;

    // Nothing when a number is not finite.
    std::optional<QJsonObject> toJson() const;
    static std::optional<UserNote> fromJson(const QJsonValue& value);
};

} // namespace vellumark
