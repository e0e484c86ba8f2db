#pragma once

#include "library/MarginNote.h"
#include "panel/AnnotationChip.h"

class QToolButton;

namespace vellumark {

// One margin note in a line: its side, "phrase" → note; a click or the
// pencil edits it, the trash deletes it.
class MarginNoteChip : public AnnotationChip
{
    Q_OBJECT

public:
    explicit MarginNoteChip(const MarginNote& note, QWidget* parent = nullptr);

    const MarginNote& note() const { return m_note; }
    QToolButton* editButton() const { return m_edit; }
    QToolButton* deleteButton() const { return m_delete; }

Q_SIGNALS:
    void editRequested();
    void deleteRequested();

private:
    MarginNote m_note;
    QToolButton* m_edit;
    QToolButton* m_delete;
};

} // namespace vellumark
