#pragma once

#include "panel/InlineNoteEditor.h"

namespace vellumark {

// The editor of a new inline note ("transcript.note.add.button").
class NoteInsertEditor : public InlineNoteEditor
{
    Q_OBJECT

public:
    explicit NoteInsertEditor(QWidget* parent = nullptr);
};

} // namespace vellumark
