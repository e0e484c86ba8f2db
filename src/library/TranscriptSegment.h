#pragma once

#include "library/JsonCoding.h"
#include "library/WordTimestamp.h"

#include <QList>
#include <QUuid>

#include <variant>

namespace vellumark {

// One recognised stretch of speech. Segments have an identity but no value
// equality; their JSON form is the stored transcript format.
struct TranscriptSegment
{
    QUuid id;
    QString text;
    double startTime = 0;
    double endTime = 0;
    QList<WordTimestamp> words;

    // A transcript document: one compact JSON array of segments. Fails when
    // a time is not a finite number; nothing is written then.
    static std::variant<QByteArray, EncodingError> encodeList(const QList<TranscriptSegment>& segments);
    // The whole document fails when any segment lacks a required key, has a
    // key of the wrong type or an id that is not a UUID. A bad word list only
    // empties that segment's words.
    static std::optional<QList<TranscriptSegment>> decodeList(const QByteArray& bytes);
    // The document cut between its segments into at most `parts` documents of
    // about equal size, so that they can be decoded at once on several
    // threads: the lists they decode to, joined in order, are what
    // decodeList() gives for the whole, and the whole fails exactly when one
    // of them does. Nothing when the bytes are not one JSON array with
    // balanced brackets and strings (decode the whole then).
    static std::optional<QList<QByteArray>> splitList(const QByteArray& bytes, int parts);
};

} // namespace vellumark
