#pragma once

#include "panel/InlineNoteEditor.h"

namespace vellumark {

// The editor of an existing inline note, filled with its text ("transcript.note.save").
class NoteEditEditor : public InlineNoteEditor
{
    Q_OBJECT

public:
    explicit NoteEditEditor(const QString& initialText, QWidget* parent = nullptr);
};

} // namespace vellumark
