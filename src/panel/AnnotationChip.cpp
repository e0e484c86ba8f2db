/*
 * Draws a rounded, tinted chip and turns a left click released over it into clicked(). The enter
 * and leave events set the hover state, which shows or hides every registered hover widget
 * together. Subclasses fill contentLayout() and register their buttons through addHoverWidget().
 */
#include "panel/AnnotationChip.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vellumark {

AnnotationChip::AnnotationChip(const QColor& fill, const QColor& border, QWidget* parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_border(border)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setSpacing(5);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The height stays at the content's size hint, while the width follows the column the chip
    // sits in.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AnnotationChip::addHoverWidget(QWidget* widget)
{
    m_hoverWidgets.append(widget);
    // A widget added while the pointer is already over the chip shows at once, instead of waiting
    // for the next enter event.
    widget->setVisible(m_hovered);
}

void AnnotationChip::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    for (QWidget* widget : m_hoverWidgets)
        widget->setVisible(hovered);
}

void AnnotationChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 0.25 px inset on each side keeps the 0.5 px border, which is drawn centred on the path,
    // inside the widget's rect.
    const QRectF frame = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath path;
    path.addRoundedRect(frame, 4, 4);
    painter.fillPath(path, m_fill);
    painter.setPen(QPen(m_border, 0.5));
    painter.drawPath(path);
}

void AnnotationChip::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QWidget::enterEvent(event);
}

void AnnotationChip::leaveEvent(QEvent* event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void AnnotationChip::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the chip before release does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

} // namespace vellumark
