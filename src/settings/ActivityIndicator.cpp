/*
 * Draws a circular track with a 100-degree arc over it. While the widget is shown and animations
 * are enabled, the arc turns 30 degrees every 50 ms, one full turn per 600 ms.
 */
#include "settings/ActivityIndicator.h"

#include "platform/ui/Animations.h"
#include "platform/ui/KitColors.h"

#include <QPainter>

namespace vellumark {

ActivityIndicator::ActivityIndicator(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(size, size);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is an eighth of the size, but at least 1.5 px. The box is inset by that width so
    // the pen stays inside the widget.
    const double width = qMax(1.5, m_size / 8.0);
    const QRectF box = QRectF(rect()).adjusted(width, width, -width, -width);
    QPen track(ui::KitColors::color(ui::ColorToken::quaternary, palette()), width);
    painter.setPen(track);
    painter.drawEllipse(box);
    QPen arc(ui::KitColors::color(ui::ColorToken::secondary, palette()), width, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt arc angles are in sixteenths of a degree and count counter-clockwise, so negating the
    // angle turns the arc clockwise.
    painter.drawArc(box, -m_angle * 16, 100 * 16);
}

void ActivityIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (ui::Animations::enabled())
        m_timer.start();
}

void ActivityIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace vellumark
