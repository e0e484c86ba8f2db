#pragma once

#include "library/JsonCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>

#include <optional>
#include <variant>

namespace vellumark::AnnotationCoding {

// Encodes a list of annotation records (UserNote, MarginNote, TextHighlight)
// as one compact JSON array. Fails, writing nothing, when a record holds a
// number that is not finite.
template<typename Record>
std::variant<QByteArray, EncodingError> encodeList(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records) {
        const std::optional<QJsonObject> object = record.toJson();
        if (!object)
            return EncodingError{QStringLiteral("Annotation %1 holds a number that is not finite.")
                                     .arg(JsonCoding::uuidText(record.id))};
        array.append(*object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Decodes a stored list; one failing element fails the whole list.
template<typename Record>
std::optional<QList<Record>> decodeList(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Record> records;
    for (const QJsonValue& element : document.array()) {
        std::optional<Record> record = Record::fromJson(element);
        if (!record)
            return std::nullopt;
        records.append(*record);
    }
    return records;
}

// Readers of stored lists: absent bytes and bytes that do not decode are an empty list.
template<typename Record>
QList<Record> decodeListOrEmpty(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return {};
    return decodeList<Record>(*bytes).value_or(QList<Record>{});
}

} // namespace vellumark::AnnotationCoding
