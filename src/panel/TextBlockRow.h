#pragma once

#include "panel/AnnotatedPassageRow.h"
#include "panel/TranscriptBlock.h"

namespace vellumark {

// A transcript passage of the timeline with its start time, annotated by
// margin notes and highlights keyed to that time.
class TextBlockRow : public AnnotatedPassageRow
{
    Q_OBJECT

public:
    TextBlockRow(const TranscriptBlock& block, AnnotationWriteBack* writeBack, QWidget* parent = nullptr);

    const TranscriptBlock& block() const { return m_block; }
    // A kept row gets the regrouped passage (same start and text, new id;
    // the text is set again should its key's digest ever match another).
    void setBlock(const TranscriptBlock& block);

private:
    TranscriptBlock m_block;
};

} // namespace vellumark
