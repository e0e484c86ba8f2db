#pragma once

#include "library/AnnotationCoding.h"
#include "library/Lecture.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace vellumark {

class ProcessingState;

// Moves the six annotation lists between a lecture's data fields and the
// live processing state.
namespace LectureAnnotations {

// Decodes every stored list into its live list (absent or undecodable bytes
// give an empty list; the stored bytes are left untouched).
void loadInto(const Lecture& lecture, ProcessingState& state);

// Stores one whole live list in its field, replacing what was there. When the
// list cannot be encoded the field keeps its previous bytes and the error is
// returned, so a bad value never erases the user's stored annotations.
template<typename Record>
std::optional<EncodingError> storeList(Lecture& lecture, LectureField field, const QList<Record>& records)
{
    auto encoded = AnnotationCoding::encodeList(records);
    if (auto* error = std::get_if<EncodingError>(&encoded)) {
        qWarning("[Vellumark] Annotations of lecture %s were not stored: %s",
                 qPrintable(lecture.id().toString(QUuid::WithoutBraces)), qPrintable(error->message));
        return *error;
    }
    lecture.setDataField(field, std::get<QByteArray>(encoded));
    return std::nullopt;
}

// The edits made to a live list while its stored list was being read,
// applied to what the read brought: `base` is the live list when the read
// began and `edited` the live list now. Records are matched by id. One that
// is gone from `edited` but was in `base` is removed; one that is new in
// `edited`, or differs from its `base` version, is taken from `edited` (in
// the stored one's place, else after the stored records, in its order);
// every other stored record stays as stored.
template<typename Record>
QList<Record> mergeEdits(const QList<Record>& stored, const QList<Record>& base, const QList<Record>& edited)
{
    if (edited == base)
        return stored;
    QHash<QUuid, const Record*> inBase;
    for (const Record& record : base)
        inBase.insert(record.id, &record);
    QHash<QUuid, const Record*> inEdited;
    for (const Record& record : edited)
        inEdited.insert(record.id, &record);
    auto editedHere = [&](const Record& record) {
        const Record* before = inBase.value(record.id);
        return !before || !(*before == record);
    };
    QList<Record> merged;
    QSet<QUuid> storedIDs;
    for (const Record& record : stored) {
        storedIDs.insert(record.id);
        const Record* now = inEdited.value(record.id);
        if (!now) {
            if (!inBase.contains(record.id))
                merged.append(record);
            continue;
        }
        merged.append(editedHere(*now) ? *now : record);
    }
    for (const Record& record : edited) {
        if (!storedIDs.contains(record.id) && editedHere(record))
            merged.append(record);
    }
    return merged;
}

} // namespace LectureAnnotations

} // namespace vellumark
