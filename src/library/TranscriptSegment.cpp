/*
 * Converts lists of transcript segments to and from the stored JSON array, and cuts a stored array
 * into smaller arrays that can be decoded in parallel. encodeList checks that every segment and
 * word time is finite before it returns any bytes, then writes one compact array. decodeList needs
 * a parsed array of objects and fails as a whole on any bad segment, while decodeWordsLeniently
 * lets a bad word list empty only that segment's words. splitList scans the raw bytes once,
 * tracking strings and bracket depth, to find the top-level commas, then cuts at some of them and
 * wraps each piece in its own brackets.
 */
#include "library/TranscriptSegment.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace vellumark {

namespace {

// A missing or non-array value, or any one element that WordTimestamp::fromJson rejects, gives an
// empty list rather than a partial one: words [good, bad, good] decode to no words at all.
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

// Only the four bytes JSON treats as white space; other Unicode spaces are not skipped.
bool isJsonWhiteSpace(char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

// An empty view counts as blank, since all_of over an empty range is true.
bool isBlank(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), isJsonWhiteSpace);
}

} // namespace

std::variant<QByteArray, EncodingError> TranscriptSegment::encodeList(const QList<TranscriptSegment>& segments)
{
    QJsonArray document;
    for (const TranscriptSegment& segment : segments) {
        // Checked before the segment is appended, and the error is returned at once, so a failure
        // yields no partial document; JSON has no form for NaN or infinity.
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
    // A parse error and a top level that is an object or a scalar both give nothing.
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
        // One bad field in any segment discards the whole list, not just that segment.
        if (!id || !text || !startTime || !endTime)
            return std::nullopt;
        segments.append(TranscriptSegment{*id, *text, *startTime, *endTime,
                                          decodeWordsLeniently(object.value(QLatin1String("words")))});
    }
    return segments;
}

std::optional<QList<QByteArray>> TranscriptSegment::splitList(const QByteArray& bytes, int parts)
{
    const char* const data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype position = 0;
    while (position < size && isJsonWhiteSpace(data[position]))
        ++position;
    if (position == size || data[position] != '[')
        return std::nullopt;
    // first is the byte just after '['; every piece is the bytes between two cut points, wrapped
    // in new brackets.
    const qsizetype first = position + 1;
    // The commas between the array's elements and its closing bracket; a
    // comma or bracket inside a string is text.
    QList<qsizetype> commas;
    qsizetype close = -1;
    int depth = 1;
    bool inString = false;
    // The loop stops at the bracket that brings depth back to zero; bytes after it are checked
    // separately below.
    for (position = first; position < size && close < 0; ++position) {
        const char character = data[position];
        if (inString) {
            // A backslash skips the following byte, so an escaped quote inside a string does not
            // end the string.
            if (character == '\\')
                ++position;
            else if (character == '"')
                inString = false;
            continue;
        }
        switch (character) {
        case '"': inString = true; break;
        // Brackets and braces are only counted, not matched by kind; only the final closer is
        // required to be ']'.
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            if (--depth == 0)
                close = position;
            break;
        case ',':
            // Only commas at depth 1 separate top-level segments; commas inside a segment object
            // are at depth 2 or more.
            if (depth == 1)
                commas.append(position);
            break;
        default: break;
        }
    }
    // No closing bracket (unbalanced, or a string left open), a final '}' or anything but white
    // space after the close all give nothing.
    if (close < 0 || data[close] != ']' || !isBlank(QByteArrayView(data + close + 1, size - close - 1)))
        return std::nullopt;

    // Cut at the first comma past each equal share of the elements' bytes.
    QList<qsizetype> cuts;
    const qsizetype length = close - first;
    auto comma = commas.cbegin();
    for (int part = 1; part < parts; ++part) {
        // Each target is an equal share of the content bytes. With first = 1, length = 100 and
        // parts = 4, the targets are 26, 51 and 76, and each cut is the first top-level comma at
        // or after its target. When parts is one or less the loop does not run, and the single
        // piece is the whole content.
        const qsizetype target = first + length * part / qMax(1, parts);
        // The search resumes after the last comma used, so cuts strictly increase; when two
        // targets fall before the same comma, the second one moves on to a later comma.
        comma = std::lower_bound(comma, commas.cend(), target);
        // No comma left at or after this target: stop, giving fewer than parts pieces.
        if (comma == commas.cend())
            break;
        cuts.append(*comma);
        ++comma;
    }
    QList<QByteArray> documents;
    qsizetype start = first;
    // The closing bracket ends the last piece, so the pieces together cover every element.
    cuts.append(close);
    for (const qsizetype end : std::as_const(cuts)) {
        const QByteArrayView elements(data + start, end - start);
        // "[a,]" fails as a whole, its "[]" would not.
        if (cuts.size() > 1 && isBlank(elements))
            return std::nullopt;
        QByteArray document;
        document.reserve(elements.size() + 2);
        // For example, [A,B,C] cut at the comma after A gives [A] and [B,C].
        document.append('[').append(elements).append(']');
        documents.append(document);
        // Skips the comma, or the ']' after the last piece, that ended this piece.
        start = end + 1;
    }
    return documents;
}

} // namespace vellumark
