/*
 * Splits the notes text into numbered paragraphs, counts its words, and places inline notes among
 * the paragraphs by reading each note's afterTimestamp as a paragraph position. A negative value
 * means above the first paragraph; otherwise the whole part of the value is the paragraph index.
 * The two note filters apply these tests and hand their matches to
 * TranscriptTimeline::sortedByCreation.
 */
#include "panel/NotesDocument.h"

#include "panel/TranscriptTimeline.h"

#include <cmath>

namespace vellumark::NotesDocument {

namespace {

// 2^63: the first value beyond the 64-bit whole numbers.
constexpr double int64Limit = 9223372036854775808.0;

} // namespace

QList<NotesParagraph> paragraphs(const QString& notesText)
{
    QList<NotesParagraph> result;
    if (notesText.isEmpty())
        return result;
    // Only exact double line breaks split the text. For example "a\n\n\n\nb" splits into "a", ""
    // and "b"; the empty piece is skipped, so the indexes stay consecutive as 0 and 1.
    const QStringList pieces = notesText.split(QStringLiteral("\n\n"));
    for (const QString& piece : pieces) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty())
            continue;
        result.append(NotesParagraph{int(result.size()), trimmed});
    }
    return result;
}

int wordCount(const QString& notesText)
{
    int count = 0;
    bool inWord = false;
    // A word is counted at each switch from white space, or from the start, to a non-space
    // character; for example " a  b\nc " counts 3.
    for (QChar character : notesText) {
        const bool space = character.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

std::optional<qint64> paragraphIndexOf(double afterTimestamp)
{
    // The upper bound keeps the cast to qint64 in range. For example 2.9 gives paragraph 2, while
    // -0.5 gives nothing and counts as above the first paragraph.
    if (!std::isfinite(afterTimestamp) || afterTimestamp < 0 || afterTimestamp >= int64Limit)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(afterTimestamp));
}

bool isAboveFirstParagraph(double afterTimestamp)
{
    return std::isfinite(afterTimestamp) && afterTimestamp < 0 && afterTimestamp >= -int64Limit;
}

QList<UserNote> notesAboveFirstParagraph(const QList<UserNote>& notes)
{
    QList<UserNote> result;
    for (const UserNote& note : notes) {
        if (isAboveFirstParagraph(note.afterTimestamp))
            result.append(note);
    }
    return TranscriptTimeline::sortedByCreation(result);
}

QList<UserNote> notesAfterParagraph(const QList<UserNote>& notes, int paragraphIndex)
{
    QList<UserNote> result;
    for (const UserNote& note : notes) {
        // The optional equals the index only when it holds that same index, so notes above the
        // first paragraph, which give no value, never match here.
        if (paragraphIndexOf(note.afterTimestamp) == paragraphIndex)
            result.append(note);
    }
    return TranscriptTimeline::sortedByCreation(result);
}

} // namespace vellumark::NotesDocument
