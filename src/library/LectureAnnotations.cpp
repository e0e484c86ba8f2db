/*
 * Fills a processing state's six live annotation lists from a lecture's stored data fields,
 * decoding each field on its own.
 */
#include "library/LectureAnnotations.h"

#include "library/ProcessingState.h"

namespace vellumark::LectureAnnotations {

void loadInto(const Lecture& lecture, ProcessingState& state)
{
    using AnnotationCoding::decodeListOrEmpty;
    // A field that is absent or cannot be decoded gives an empty live list, and one bad field does
    // not affect the other five.
    state.setNotes(decodeListOrEmpty<UserNote>(lecture.notesData()));
    state.setMarginNotes(decodeListOrEmpty<MarginNote>(lecture.marginNotesData()));
    state.setTextHighlights(decodeListOrEmpty<TextHighlight>(lecture.highlightsData()));
    state.setNotesInlineNotes(decodeListOrEmpty<UserNote>(lecture.notesInlineNotesData()));
    state.setNotesMarginNotes(decodeListOrEmpty<MarginNote>(lecture.notesMarginNotesData()));
    state.setNotesHighlights(decodeListOrEmpty<TextHighlight>(lecture.notesHighlightsData()));
}

} // namespace vellumark::LectureAnnotations
