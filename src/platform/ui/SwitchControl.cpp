/*
 * Draws a checkable switch entirely from m_knobPosition, a value from 0 to 1. A toggle starts an
 * animation from the current position to the target, and each animation step stores the value and
 * repaints. paintEvent blends the track colour and places the knob from that one number.
 */
#include "platform/ui/SwitchControl.h"

#include "platform/ui/Animations.h"
#include "platform/ui/KitColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace vellumark::ui {

SwitchControl::SwitchControl(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation = new QVariantAnimation(this);
    m_animation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_knobPosition = value.toDouble();
        update();
    });
    // toggled fires for clicks, keys and setChecked() alike, so every state change animates.
    connect(this, &QAbstractButton::toggled, this, &SwitchControl::animateKnob);
}

QSize SwitchControl::sizeHint() const
{
    return {34, 20};
}

void SwitchControl::animateKnob(bool checked)
{
    m_animation->stop();
    // Starting from the current position, not from 0 or 1, lets a toggle that reverses a slide
    // midway continue from where the knob is.
    m_animation->setStartValue(m_knobPosition);
    m_animation->setEndValue(checked ? 1.0 : 0.0);
    Animations::run(m_animation, animationMilliseconds);
    // When animations are disabled, the position jumps to its end and is repainted directly.
    if (!Animations::enabled()) {
        m_knobPosition = checked ? 1.0 : 0.0;
        update();
    }
}

void SwitchControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;

    const QColor off = KitColors::color(ColorToken::grey, 0.45, colors);
    const QColor on = KitColors::color(ColorToken::accent, colors);
    QColor trackColor;
    // This is a linear blend per channel: at position 0.5 each channel lies halfway between the
    // grey and the accent.
    trackColor.setRgbF(float(off.redF() + (on.redF() - off.redF()) * m_knobPosition),
                       float(off.greenF() + (on.greenF() - off.greenF()) * m_knobPosition),
                       float(off.blueF() + (on.blueF() - off.blueF()) * m_knobPosition),
                       float(off.alphaF() + (on.alphaF() - off.alphaF()) * m_knobPosition));
    // A disabled switch keeps its blend but at half the opacity.
    if (!isEnabled())
        trackColor.setAlphaF(trackColor.alphaF() * 0.5f);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    painter.fillPath(trackPath, trackColor);

    // Worked example at the 34×20 size hint: the track is 32×18 at (1,1) with radius 9, the knob
    // is 14 across, and the travel is 32−14−4 = 14. The knob's left edge therefore moves from 3
    // when off to 17 when on.
    const double knobDiameter = track.height() - 4;
    const double travel = track.width() - knobDiameter - 4;
    const QRectF knob(track.left() + 2 + travel * m_knobPosition, track.top() + 2, knobDiameter, knobDiameter);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);

    if (hasFocus()) {
        painter.setPen(QPen(KitColors::color(ColorToken::accent, 0.6, colors), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The focus ring uses the outer pixel left free around the track, with a radius one
        // larger.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius + 1, radius + 1);
    }
}

} // namespace vellumark::ui
