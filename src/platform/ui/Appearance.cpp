/*
 * Sets the Fusion style when Qt can create it and installs the icon theme; setColorScheme swaps
 * the application palette for the kit's palette of that scheme.
 */
#include "platform/ui/Appearance.h"

#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"

#include <QApplication>
#include <QStyleFactory>

namespace vellumark::ui {

void Appearance::apply(QApplication& application)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
    Symbols::installIconTheme();
}

void Appearance::setColorScheme(QApplication& application, ColorScheme scheme)
{
    application.setPalette(KitColors::palette(scheme));
}

} // namespace vellumark::ui
