#pragma once

#include "library/UserNote.h"
#include "panel/NotesParagraph.h"

#include <QList>
#include <QString>

#include <optional>

namespace vellumark {

// Rules of the notes tab over the notes text: its paragraphs, its word
// count, and where inline notes stand among the paragraphs.
namespace NotesDocument {

// Pieces between blank lines ("\n\n"), trimmed, empty ones dropped,
// numbered from 0.
QList<NotesParagraph> paragraphs(const QString& notesText);

// Runs of characters that are not white space (line breaks included).
int wordCount(const QString& notesText);

// The paragraph an inline note stands after: its time with the fraction
// dropped, for a finite number from 0 up to the 64-bit range; nothing for a
// negative, non-finite or larger number.
std::optional<qint64> paragraphIndexOf(double afterTimestamp);
// Whether a note stands above the first paragraph: a finite negative number
// within the 64-bit range.
bool isAboveFirstParagraph(double afterTimestamp);

// The notes above the first paragraph, oldest first.
QList<UserNote> notesAboveFirstParagraph(const QList<UserNote>& notes);
// The notes after the paragraph, oldest first.
QList<UserNote> notesAfterParagraph(const QList<UserNote>& notes, int paragraphIndex);

} // namespace NotesDocument

} // namespace vellumark
