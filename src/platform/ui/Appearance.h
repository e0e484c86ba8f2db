#pragma once

#include "platform/ui/ColorToken.h"

class QApplication;

namespace vellumark::ui {

// The one look of the application: the Fusion style with the desktop's
// palette and the Breeze icons when the desktop names no icon theme. Call
// apply() once after the application object exists.
class Appearance
{
public:
    static void apply(QApplication& application);
    // Replaces the palette with the kit's light or dark one (the gallery and
    // tests render both).
    static void setColorScheme(QApplication& application, ColorScheme scheme);
};

} // namespace vellumark::ui
