/*
 * A QFrame that paints a CardStyle across its whole rectangle, repainting when the style is
 * replaced.
 */
#include "platform/ui/CardFrame.h"

#include <QPainter>

namespace vellumark::ui {

CardFrame::CardFrame(QWidget* parent)
    : CardFrame(CardStyle(), parent)
{
}

CardFrame::CardFrame(const CardStyle& style, QWidget* parent)
    : QFrame(parent)
    , m_style(style)
{
    // QFrame's own frame is turned off so only the card shape is drawn.
    setFrameShape(QFrame::NoFrame);
}

void CardFrame::setCardStyle(const CardStyle& style)
{
    m_style = style;
    update();
}

void CardFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_style.paint(painter, rect(), palette());
}

} // namespace vellumark::ui
