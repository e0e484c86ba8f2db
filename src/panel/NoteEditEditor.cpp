#include "panel/NoteEditEditor.h"

#include "panel/PanelStyle.h"

#include <QPushButton>

namespace vellumark {

NoteEditEditor::NoteEditEditor(const QString& initialText, QWidget* parent)
    : InlineNoteEditor(initialText, QString(), parent)
{
    PanelStyle::localizeText(submitButton(), QStringLiteral("transcript.note.save"));
}

} // namespace vellumark
