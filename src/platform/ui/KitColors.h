#pragma once

#include "platform/ui/ColorToken.h"

#include <QColor>
#include <QList>
#include <QPalette>

class QWidget;

namespace vellumark::ui {

// The colour table. Dark or light follows the palette: dark when the window
// colour's lightness is below one half. "secondary", "tertiary" and
// "quaternary" are the text colour at 50/55 %, 26/25 % and 10 % opacity;
// "accent" is the palette's highlight.
//
//     label->setPalette(KitColors::textPalette(label->palette(), ColorToken::orange));
class KitColors
{
public:
    static ColorScheme scheme(const QPalette& palette);
    static ColorScheme currentScheme();

    static QColor color(ColorToken token, const QPalette& palette);
    static QColor color(ColorToken token);
    // The colour with its alpha multiplied by the opacity (0 to 1).
    static QColor color(ColorToken token, double opacity, const QPalette& palette);
    static QColor color(ColorToken token, double opacity);

    // A copy of the palette whose window text and text roles use the token.
    static QPalette textPalette(const QPalette& palette, ColorToken token);
    static void applyTextColor(QWidget* widget, ColorToken token);

    // The colour as seen over the background (alpha blended).
    static QColor composited(const QColor& color, const QColor& background);
    // WCAG contrast ratio of two opaque colours (1 to 21).
    static double contrastRatio(const QColor& first, const QColor& second);

    // The palettes the application uses in each scheme (Fusion based).
    static QPalette palette(ColorScheme scheme);

    static QList<ColorToken> allTokens();
};

} // namespace vellumark::ui
