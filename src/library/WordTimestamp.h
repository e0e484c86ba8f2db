#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vellumark {

// One recognised word with its timing, in seconds from the start of the media.
struct WordTimestamp
{
    QString word;
    double start = 0;
    double end = 0;

    QJsonObject toJson() const;
    // All three keys are required with their JSON types.
    static std::optional<WordTimestamp> fromJson(const QJsonValue& value);
};

} // namespace vellumark
