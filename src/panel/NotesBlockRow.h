#pragma once

#include "panel/AnnotatedPassageRow.h"
#include "panel/NotesParagraph.h"

namespace vellumark {

// A paragraph of the notes (heading level sets its font), annotated by
// margin notes and highlights keyed to its position.
class NotesBlockRow : public AnnotatedPassageRow
{
    Q_OBJECT

public:
    NotesBlockRow(const NotesParagraph& paragraph, AnnotationWriteBack* writeBack, QWidget* parent = nullptr);

    const NotesParagraph& paragraph() const { return m_paragraph; }

    // Pixel size and weight of a paragraph's text at scale 1.
    static std::pair<int, QFont::Weight> baseFont(const NotesParagraph& paragraph);

private:
    NotesParagraph m_paragraph;
};

} // namespace vellumark
