#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace vellumark::ui {

// Symbols by the names views use ("exclamationmark.triangle.fill",
// "arrow.down.circle", ...), drawn from the Breeze icon theme or, where it has
// nothing that fits, from the kit's own pictures, always tinted to one colour
// so they stay visible in both schemes.
//
//     button->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise"), KitColors::color(ColorToken::secondary)));
//
// A name missing from the table draws nothing and logs a warning; the kit's
// tests resolve every name used in the sources, so add new names to the table
// in Symbols.cpp (and, for a picture of our own, an SVG in symbols/).
class Symbols
{
public:
    static bool isKnown(const QString& symbol);
    static QStringList allSymbols();
    // The freedesktop icon name the symbol is drawn from, empty when the kit
    // draws it itself.
    static QString themeIconName(const QString& symbol);

    static QPixmap pixmap(const QString& symbol, int pixelSize, const QColor& tint, double devicePixelRatio = 1.0);
    static QIcon icon(const QString& symbol, const QColor& tint, int pixelSize = 16);

    // Uses the Breeze theme when the desktop names no icon theme, and as the
    // fallback of any other theme.
    static void installIconTheme();
};

} // namespace vellumark::ui
