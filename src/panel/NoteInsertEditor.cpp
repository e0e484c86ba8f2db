/*
 * An inline note editor that starts empty, confirmed with the add key.
 */
#include "panel/NoteInsertEditor.h"

namespace vellumark {

NoteInsertEditor::NoteInsertEditor(QWidget* parent)
    : InlineNoteEditor(QString(), QStringLiteral("transcript.note.add.button"), parent)
{
}

} // namespace vellumark
