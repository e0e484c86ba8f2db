/*
 * Maps each text style to a fixed pixel size and a default weight. Fonts are built from either the
 * application font or the system's fixed-pitch font with those two values replaced. The apply
 * helpers set such a font on a widget.
 */
#include "platform/ui/TextStyles.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>

namespace vellumark::ui {

int TextStyles::pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title:
        return 22;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::footnote:
    case TextStyle::caption:
        return 10;
    case TextStyle::caption2:
        // 10 pixels with Qt's hinting is hard to read in the smallest style.
        return 11;
    }
    // This is reached only for a value outside the enumerators, such as a cast integer; it falls
    // back to the body size.
    return 13;
}

QFont::Weight TextStyles::defaultWeight(TextStyle style)
{
    return style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
}

QFont TextStyles::font(TextStyle style, std::optional<QFont::Weight> weight)
{
    // Family and every other attribute follow the application font; only size and weight are
    // overridden.
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize(style));
    // An explicit weight wins. With no weight, headline gives DemiBold at 13 px; subheadline with
    // Medium gives Medium at 11 px.
    font.setWeight(weight.value_or(defaultWeight(style)));
    return font;
}

QFont TextStyles::monospacedFont(TextStyle style, std::optional<QFont::Weight> weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize(style));
    font.setWeight(weight.value_or(defaultWeight(style)));
    return font;
}

void TextStyles::apply(QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight)
{
    widget->setFont(font(style, weight));
}

void TextStyles::applyMonospaced(QWidget* widget, TextStyle style)
{
    // The monospaced helper always uses the style's default weight.
    widget->setFont(monospacedFont(style));
}

} // namespace vellumark::ui
