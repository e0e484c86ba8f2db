/*
 * An inline note editor opened on existing text, confirmed with the save key.
 */
#include "panel/NoteEditEditor.h"

namespace vellumark {

NoteEditEditor::NoteEditEditor(const QString& initialText, QWidget* parent)
    : InlineNoteEditor(initialText, QStringLiteral("transcript.note.save"), parent)
{
}

} // namespace vellumark
