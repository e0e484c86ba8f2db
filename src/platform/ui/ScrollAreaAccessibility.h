#pragma once

namespace vellumark::ui {

// Scroll areas as assistive technology sees them. The toolkit's own
// description of a scroll area lists its scroll bars only while they show and
// answers a request for a child by position without checking it, so a screen
// reader that asks for a child counted a moment before a scroll bar hid reads
// past the list and the application crashes. Scroll areas are described here
// as plain containers of their child widgets, whose lookup by position is
// checked. Call install() once after the application object exists.
class ScrollAreaAccessibility
{
public:
    static void install();
};

} // namespace vellumark::ui
