#pragma once

#include "platform/ui/ColorToken.h"

#include <optional>

class QPainter;
class QPalette;
class QRectF;

namespace vellumark::ui {

// How a rounded card is painted: a flat fill and an optional border, both
// kit colours at an opacity. The default is the flat "material" background,
// a shade off the window colour.
struct CardStyle
{
    double cornerRadius = 10;
    ColorToken fill = ColorToken::raisedBackground;
    double fillOpacity = 1.0;
    std::optional<ColorToken> border;
    double borderOpacity = 1.0;
    double borderWidth = 1.0;

    void paint(QPainter& painter, const QRectF& rect, const QPalette& palette) const;

    // A clear card with no fill, and a thin grey outline.
    static CardStyle outlined(double cornerRadius = 10);
};

} // namespace vellumark::ui
