#pragma once

namespace vellumark::ui {

// The colours views ask for by name; each has a light and a dark value
// (KitColors).
enum class ColorToken {
    primary,
    secondary,
    tertiary,
    quaternary,
    accent,
    red,
    orange,
    yellow,
    green,
    blue,
    purple,
    pink,
    grey,
    windowBackground,
    // A flat fill a shade off the window colour (cards, popovers, sheets).
    raisedBackground,
    separator,
};

enum class ColorScheme { light, dark };

} // namespace vellumark::ui
