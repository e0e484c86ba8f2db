#include "panel/NoteEditEditor.h"

#include "library/LocalizationManager.h"

namespace vellumark {

NoteEditEditor::NoteEditEditor(const QString& initialText, QWidget* parent)
    : InlineNoteEditor(initialText, localized(QStringLiteral("transcript.note.save")), parent)
{
}

} // namespace vellumark
