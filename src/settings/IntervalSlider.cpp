/*
 * Wraps a QSlider whose integer positions are tick indices, turned into seconds and back by
 * GeneralSettingsRules. A user's move reaches listeners as changed(seconds), while setValue snaps
 * an interval to its tick without emitting. Painting is fully custom: a grey track, an accent fill
 * up to the knob, one mark per tick and a light knob.
 */
#include "settings/IntervalSlider.h"

#include "platform/ui/KitColors.h"
#include "settings/GeneralSettingsRules.h"

#include <QPainter>
#include <QStyleOptionSlider>

namespace vellumark {

IntervalSlider::IntervalSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    // Positions are tick indices from 0 to tickCount()-1, not seconds; single and page steps of
    // one move exactly one tick.
    setRange(0, GeneralSettingsRules::tickCount() - 1);
    setSingleStep(1);
    setPageStep(1);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
    setMinimumHeight(26);
    setObjectName(QStringLiteral("intervalSlider"));
    connect(this, &QSlider::valueChanged, this, [this](int tick) {
        if (!signalsBlocked())
            Q_EMIT changed(GeneralSettingsRules::intervalAtTick(tick));
    });
}

double IntervalSlider::value() const
{
    return GeneralSettingsRules::intervalAtTick(QSlider::value());
}

void IntervalSlider::setValue(double seconds)
{
    // Signals are blocked while the position changes, so a value set from code never emits
    // changed; only a user's move does.
    const QSignalBlocker blocker(this);
    QSlider::setValue(GeneralSettingsRules::sliderTick(seconds));
    update();
}

void IntervalSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette dark = ui::KitColors::palette(ui::ColorScheme::dark);
    const int knob = 16;
    // The track is inset by half the knob at each end, so the knob's centre, drawn at the end of
    // the fill, stays inside the widget.
    const QRectF track(knob / 2.0, height() / 2.0 - 1.5 - 3, width() - knob, 3.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.28f, 0.28f, 0.28f));
    painter.drawRoundedRect(track, 1.5, 1.5);
    // Share of the range, e.g. a range of 0 to 4 at position 1 gives 0.25; a range with a single
    // position gives 0 instead of dividing by zero.
    const double fraction = maximum() > minimum() ? double(QSlider::value() - minimum()) / (maximum() - minimum()) : 0;
    const double fill = track.width() * fraction;
    if (fill > 0) {
        painter.setBrush(ui::KitColors::color(ui::ColorToken::accent, dark));
        painter.drawRoundedRect(QRectF(track.left(), track.top(), fill, 3.0), 1.5, 1.5);
    }
    // Tick marks under the track.
    painter.setBrush(ui::KitColors::color(ui::ColorToken::secondary, palette()));
    for (int tick = minimum(); tick <= maximum(); ++tick) {
        const double x = track.left() + track.width() * double(tick - minimum()) / qMax(1, maximum() - minimum());
        painter.drawRect(QRectF(x - 0.5, track.bottom() + 8, 1, 4));
    }
    // The knob.
    const QPointF centre(track.left() + fill, track.center().y());
    painter.setBrush(QColor(0xd8, 0xd8, 0xd8));
    painter.setPen(QPen(QColor(0, 0, 0, 90), 0.5));
    painter.drawEllipse(centre, knob / 2.0 - 1, knob / 2.0 - 1);
}

} // namespace vellumark
