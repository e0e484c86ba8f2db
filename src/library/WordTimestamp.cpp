/*
 * Converts a single word timing to a JSON object and back: toJson writes the three fields without
 * checking them, and fromJson returns nothing for a non-object or for any missing or mistyped
 * field.
 */
#include "library/WordTimestamp.h"

#include "library/JsonCoding.h"

namespace vellumark {

QJsonObject WordTimestamp::toJson() const
{
    return QJsonObject{{QLatin1String("word"), word}, {QLatin1String("start"), start}, {QLatin1String("end"), end}};
}

std::optional<WordTimestamp> WordTimestamp::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto word = JsonCoding::requiredString(object, QLatin1String("word"));
    const auto start = JsonCoding::requiredNumber(object, QLatin1String("start"));
    const auto end = JsonCoding::requiredNumber(object, QLatin1String("end"));
    if (!word || !start || !end)
        return std::nullopt;
    return WordTimestamp{*word, *start, *end};
}

} // namespace vellumark
