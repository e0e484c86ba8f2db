#pragma once

namespace vellumark::ui {

// The text styles views ask for by name. Sizes in pixels (TextStyles).
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2,
};

} // namespace vellumark::ui
