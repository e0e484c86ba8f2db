#include "panel/TextBlockRow.h"

#include "panel/PanelStyle.h"

namespace vellumark {

TextBlockRow::TextBlockRow(const TranscriptBlock& block, AnnotationWriteBack* writeBack, QWidget* parent)
    : AnnotatedPassageRow(Configuration{PassageRowModel::Kind::transcriptPassage, block.startTime, block.text,
                                        panelTimeLabel(block.startTime), 12, QFont::Normal, 7},
                          writeBack, parent)
    , m_block(block)
{
    setObjectName(QStringLiteral("textBlockRow"));
}

} // namespace vellumark
