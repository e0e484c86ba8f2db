#include "panel/NoteInsertEditor.h"

#include "library/LocalizationManager.h"

namespace vellumark {

NoteInsertEditor::NoteInsertEditor(QWidget* parent)
    : InlineNoteEditor(QString(), localized(QStringLiteral("transcript.note.add.button")), parent)
{
}

} // namespace vellumark
