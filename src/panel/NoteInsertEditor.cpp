#include "panel/NoteInsertEditor.h"

#include "panel/PanelStyle.h"

#include <QPushButton>

namespace vellumark {

NoteInsertEditor::NoteInsertEditor(QWidget* parent)
    : InlineNoteEditor(QString(), QString(), parent)
{
    PanelStyle::localizeText(submitButton(), QStringLiteral("transcript.note.add.button"));
}

} // namespace vellumark
