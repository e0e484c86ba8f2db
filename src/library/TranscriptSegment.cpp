#include "library/TranscriptSegment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace vellumark {

namespace {

QList<WordTimestamp> decodeWordsLeniently(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    QList<WordTimestamp> words;
    for (const QJsonValue& element : value.toArray()) {
        const auto word = WordTimestamp::fromJson(element);
        if (!word)
            return {};
        words.append(*word);
    }
    return words;
}

} // namespace

std::variant<QByteArray, EncodingError> TranscriptSegment::encodeList(const QList<TranscriptSegment>& segments)
{
    QJsonArray document;
    for (const TranscriptSegment& segment : segments) {
        if (!std::isfinite(segment.startTime) || !std::isfinite(segment.endTime))
            return EncodingError{QStringLiteral("Segment %1 has a time that is not a finite number.")
                                     .arg(JsonCoding::uuidText(segment.id))};
        QJsonArray words;
        for (const WordTimestamp& word : segment.words) {
            if (!std::isfinite(word.start) || !std::isfinite(word.end))
                return EncodingError{QStringLiteral("A word of segment %1 has a time that is not a finite number.")
                                         .arg(JsonCoding::uuidText(segment.id))};
            words.append(word.toJson());
        }
        document.append(QJsonObject{
            {QLatin1String("id"), JsonCoding::uuidText(segment.id)},
            {QLatin1String("text"), segment.text},
            {QLatin1String("startTime"), segment.startTime},
            {QLatin1String("endTime"), segment.endTime},
            {QLatin1String("words"), words},
        });
    }
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

std::optional<QList<TranscriptSegment>> TranscriptSegment::decodeList(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<TranscriptSegment> segments;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject())
            return std::nullopt;
        const QJsonObject object = element.toObject();
        const auto id = JsonCoding::parseUuid(object.value(QLatin1String("id")));
        const auto text = JsonCoding::requiredString(object, QLatin1String("text"));
        const auto startTime = JsonCoding::requiredNumber(object, QLatin1String("startTime"));
        const auto endTime = JsonCoding::requiredNumber(object, QLatin1String("endTime"));
        if (!id || !text || !startTime || !endTime)
            return std::nullopt;
        segments.append(TranscriptSegment{*id, *text, *startTime, *endTime,
                                          decodeWordsLeniently(object.value(QLatin1String("words")))});
    }
    return segments;
}

} // namespace vellumark
