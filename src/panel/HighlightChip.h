#pragma once

#include "library/TextHighlight.h"
#include "panel/AnnotationChip.h"

class QToolButton;

namespace vellumark {

// One highlight in a line: its colour dot and "phrase"; a click selects the
// phrase in the passage, the trash deletes it.
class HighlightChip : public AnnotationChip
{
    Q_OBJECT

public:
    explicit HighlightChip(const TextHighlight& highlight, QWidget* parent = nullptr);

    const TextHighlight& highlight() const { return m_highlight; }
    QToolButton* deleteButton() const { return m_delete; }

Q_SIGNALS:
    void selectRequested();
    void deleteRequested();

private:
    TextHighlight m_highlight;
    QToolButton* m_delete;
};

} // namespace vellumark
