#pragma once

#include "library/AnnotationCoding.h"
#include "library/Lecture.h"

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

} // namespace LectureAnnotations

} // namespace vellumark
