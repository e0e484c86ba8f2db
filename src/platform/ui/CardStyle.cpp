/*
 * Paints a rounded card from a style's fill and optional border, and builds the outlined preset.
 */
#include "platform/ui/CardStyle.h"

#include "platform/ui/KitColors.h"

#include <QPainter>
#include <QPainterPath>

namespace vellumark::ui {

void CardStyle::paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen straddles its path, so pulling the shape in by half the border width keeps the stroke
    // inside the rect; a 2-pixel border insets by 1.
    const double inset = border ? borderWidth / 2 : 0;
    const QRectF shape = rect.adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    // A fill opacity of zero skips the fill entirely.
    if (fillOpacity > 0)
        painter.fillPath(path, KitColors::color(fill, fillOpacity, palette));
    if (border) {
        QPen pen(KitColors::color(*border, borderOpacity, palette), borderWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    painter.restore();
}

CardStyle CardStyle::outlined(double cornerRadius)
{
    CardStyle style;
    style.cornerRadius = cornerRadius;
    style.fillOpacity = 0;
    style.border = ColorToken::grey;
    style.borderOpacity = 0.3;
    style.borderWidth = 1;
    return style;
}

} // namespace vellumark::ui
