/*
 * Builds the annotated row for one notes paragraph. It passes the paragraph's position, its
 * display text and a font chosen from its heading level to AnnotatedPassageRow, and keeps its own
 * copy of the paragraph.
 */
#include "panel/NotesBlockRow.h"

namespace vellumark {

std::pair<int, QFont::Weight> NotesBlockRow::baseFont(const NotesParagraph& paragraph)
{
    // headingLevel() is capped at 3, so the cases cover every heading; 0, a plain paragraph, takes
    // the default.
    switch (paragraph.headingLevel()) {
    case 1:
        return {15, QFont::Bold};
    case 2:
        return {13, QFont::DemiBold};
    case 3:
        return {12, QFont::DemiBold};
    default:
        return {12, QFont::Normal};
    }
}

// Headings get 10 as the last Configuration value and other paragraphs 7. baseFont is called once
// for each half of the pair.
NotesBlockRow::NotesBlockRow(const NotesParagraph& paragraph, AnnotationWriteBack* writeBack, QWidget* parent)
    : AnnotatedPassageRow(Configuration{PassageRowModel::Kind::notesParagraph, double(paragraph.index),
                                        paragraph.displayText(), QString(), baseFont(paragraph).first,
                                        baseFont(paragraph).second, paragraph.isHeading() ? 10 : 7},
                          writeBack, parent)
    , m_paragraph(paragraph)
{
    setObjectName(QStringLiteral("notesBlockRow"));
}

} // namespace vellumark
