/*
 * Paints an enabled push button itself as a solid accent-coloured rounded rectangle with a white
 * label, picking a darker fill while it is pressed, checked or hovered. A disabled button is left
 * to the style's own painting.
 */
#include "platform/ui/ProminentButton.h"

#include "platform/ui/KitColors.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace vellumark::ui {

namespace {
constexpr qreal cornerRadius = 5.0;
// Room the style keeps around a button's frame.
constexpr qreal frameInset = 1.0;
} // namespace

ProminentButton::ProminentButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    // Hover tracking makes the widget repaint on mouse enter and leave, so the underMouse() test
    // in fillColor() shows at once.
    setAttribute(Qt::WA_Hover);
}

QColor ProminentButton::fillColor() const
{
    const QColor accent = KitColors::color(ColorToken::accent, palette());
    // Pressed or checked wins over hover: with an accent value of 216, darker(120) gives 180 and
    // darker(108) gives 200.
    if (isDown() || isChecked())
        return accent.darker(120);
    if (underMouse())
        return accent.darker(108);
    return accent;
}

void ProminentButton::paintEvent(QPaintEvent* event)
{
    if (!isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 100×30 button gets a 98×28 fill at (1,1).
    const QRectF frame = QRectF(rect()).adjusted(frameInset, frameInset, -frameInset, -frameInset);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(frame, cornerRadius, cornerRadius);
    if (hasFocus()) {
        QColor ring = Qt::white;
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 1.0));
        painter.setBrush(Qt::NoBrush);
        // The ring sits 1.5 px inside the fill and its radius shrinks by the same amount, so its
        // corners stay concentric with the fill's.
        painter.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), cornerRadius - 1.5, cornerRadius - 1.5);
    }
    // Only the option's copy of the palette changes, so the label is drawn white whatever the
    // widget's palette says.
    option.palette.setColor(QPalette::ButtonText, Qt::white);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

} // namespace vellumark::ui
