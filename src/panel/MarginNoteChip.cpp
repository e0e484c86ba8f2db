/*
 * Builds a margin note chip as one line in the AnnotationChip's content layout: an arrow for the
 * side, the quoted phrase cut to 220 px, a separating arrow, the note on one line, then pencil and
 * trash buttons registered with addHoverWidget. A click on the chip and on the pencil both raise
 * editRequested, the trash raises deleteRequested; the note is kept by value for note().
 */
#include "panel/MarginNoteChip.h"

#include "panel/PanelStyle.h"
#include "platform/ui/KitColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

MarginNoteChip::MarginNoteChip(const MarginNote& note, QWidget* parent)
    : AnnotationChip(KitColors::color(ColorToken::orange, 0.08), KitColors::color(ColorToken::orange, 0.22), parent)
    , m_note(note)
{
    setObjectName(QStringLiteral("marginNoteChip"));
    QHBoxLayout* layout = contentLayout();
    layout->addWidget(PanelStyle::symbolLabel(note.side == MarginNote::Side::left ? QStringLiteral("arrow.left")
                                                                                   : QStringLiteral("arrow.right"),
                                              9, ColorToken::orange));
    auto* anchor = PanelStyle::label(QLatin1Char('"') + note.anchorText + QLatin1Char('"'), ui::TextStyle::caption2,
                                     ColorToken::secondary);
    anchor->setMaximumWidth(220);
    // simplified() turns newlines and runs of whitespace into single spaces so the phrase stays on
    // one line, then it is cut with an ellipsis to the same 220 px as the maximum width; the
    // quotes are part of the text, so a long phrase loses its closing quote.
    anchor->setText(anchor->fontMetrics().elidedText(anchor->text().simplified(), Qt::ElideRight, 220));
    layout->addWidget(anchor);
    layout->addWidget(PanelStyle::label(QStringLiteral("\u2192"), ui::TextStyle::caption2, ColorToken::tertiary));
    auto* text = PanelStyle::label(QString(), ui::TextStyle::caption2, ColorToken::secondary);
    text->setMinimumWidth(40);
    // With the Ignored horizontal policy the note's length never widens the chip; it takes what
    // the stretch of 1 leaves, never under 40 px.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    text->setText(note.noteText.simplified());
    // The tooltip keeps the full text with its line breaks, which the one-line label cannot show.
    text->setToolTip(note.noteText);
    layout->addWidget(text, 1);
    m_edit = PanelStyle::borderlessButton(QStringLiteral("pencil"), QString(), ColorToken::secondary, 1.0, 10);
    m_edit->setObjectName(QStringLiteral("marginNoteEdit"));
    m_delete = PanelStyle::borderlessButton(QStringLiteral("trash"), QString(), ColorToken::red, 0.75, 10);
    m_delete->setObjectName(QStringLiteral("marginNoteDelete"));
    layout->addWidget(m_edit);
    layout->addWidget(m_delete);
    addHoverWidget(m_edit);
    addHoverWidget(m_delete);
    connect(this, &AnnotationChip::clicked, this, &MarginNoteChip::editRequested);
    connect(m_edit, &QToolButton::clicked, this, &MarginNoteChip::editRequested);
    connect(m_delete, &QToolButton::clicked, this, &MarginNoteChip::deleteRequested);
}

} // namespace vellumark
