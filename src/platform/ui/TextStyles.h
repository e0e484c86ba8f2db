#pragma once

#include "platform/ui/TextStyle.h"

#include <QFont>

#include <optional>

class QWidget;

namespace vellumark::ui {

// Fonts of the text styles: the application font at the style's pixel size
// and weight. A view never sets a font size of its own.
//
//     TextStyles::apply(titleLabel, TextStyle::subheadline, QFont::Medium);
class TextStyles
{
public:
    static int pixelSize(TextStyle style);
    // The style's own weight (semibold for the headline, regular otherwise).
    static QFont::Weight defaultWeight(TextStyle style);

    static QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
    // The system's fixed-pitch font at the style's size.
    static QFont monospacedFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

    static void apply(QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
    static void applyMonospaced(QWidget* widget, TextStyle style);
};

} // namespace vellumark::ui
