/*
 * Builds a transcript passage row by giving AnnotatedPassageRow the block's start time, text and
 * formatted timestamp. It keeps the block so a kept row can take a regrouped one in place.
 */
#include "panel/TextBlockRow.h"

#include "export/FormatTimestamp.h"
#include "panel/PanelStyle.h"

namespace vellumark {

TextBlockRow::TextBlockRow(const TranscriptBlock& block, AnnotationWriteBack* writeBack, QWidget* parent)
    : AnnotatedPassageRow(Configuration{PassageRowModel::Kind::transcriptPassage, block.startTime, block.text,
                                        formatTimestamp(block.startTime), 12, QFont::Normal, 7},
                          writeBack, parent)
    , m_block(block)
{
    setObjectName(QStringLiteral("textBlockRow"));
}

// The stored block and the shown text are replaced together.
void TextBlockRow::setBlock(const TranscriptBlock& block)
{
    m_block = block;
    setPassageText(block.text);
}

} // namespace vellumark
