/*
 * Builds the panel's labels, buttons, hairlines and time labels, each created under the given
 * parent and styled through the interface kit's text styles, colour tokens and symbols. The
 * localizing builders hand followLanguage a closure that sets text from localized(key).
 * localizedLabel builds on label, and borderlessButton builds on localizeText, so a button with a
 * text key gets its text in the same way as a label does.
 */
#include "panel/PanelStyle.h"

#include "library/LocalizationManager.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/ProminentButton.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace vellumark {

using ui::ColorToken;
using ui::KitColors;

QLabel* PanelStyle::label(const QString& text, ui::TextStyle style, ColorToken color,
                          std::optional<QFont::Weight> weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    ui::TextStyles::apply(label, style, weight);
    KitColors::applyTextColor(label, color);
    // Plain text format keeps a caption that happens to contain markup from being rendered as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* PanelStyle::localizedLabel(const QString& key, ui::TextStyle style, ColorToken color,
                                   std::optional<QFont::Weight> weight, QWidget* parent)
{
    // The label starts empty and the closure registered next fills it; the closure captures the
    // key by value so that it outlives this call.
    QLabel* shown = label(QString(), style, color, weight, parent);
    followLanguage(shown, [shown, key] { shown->setText(localized(key)); });
    return shown;
}

void PanelStyle::localizeText(QAbstractButton* button, const QString& key)
{
    followLanguage(button, [button, key] {
        button->setText(localized(key));
        // The accessible name is read back from the text just set, so assistive technology hears
        // the same localized words that are shown.
        button->setAccessibleName(button->text());
    });
}

void PanelStyle::localizeToolTip(QWidget* widget, const QString& key)
{
    followLanguage(widget, [widget, key] {
        widget->setToolTip(localized(key));
        // A button that shows only a symbol has no text, so its tooltip also serves as its
        // accessible name.
        widget->setAccessibleName(widget->toolTip());
    });
}

QLabel* PanelStyle::symbolLabel(const QString& symbol, int pixelSize, ColorToken color, double opacity, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The pixmap is rendered at the label's device pixel ratio, while the fixed size stays in
    // logical pixels, so the symbol is drawn sharp at pixelSize by pixelSize.
    label->setPixmap(ui::Symbols::pixmap(symbol, pixelSize, KitColors::color(color, opacity), label->devicePixelRatioF()));
    label->setFixedSize(pixelSize, pixelSize);
    return label;
}

QToolButton* PanelStyle::borderlessButton(const QString& symbol, const QString& textKey, ColorToken color, double opacity,
                                          int symbolPixelSize, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    // An empty symbol leaves the button without an icon; with an empty text key as well, the
    // button shows nothing.
    if (!symbol.isEmpty()) {
        button->setIcon(ui::Symbols::icon(symbol, KitColors::color(color, opacity), symbolPixelSize));
        button->setIconSize(QSize(symbolPixelSize, symbolPixelSize));
    }
    if (!textKey.isEmpty()) {
        // With no symbol the button shows only text, otherwise text beside the icon; for example
        // borderlessButton("", key, ...) gives a text-only caption button.
        button->setToolButtonStyle(symbol.isEmpty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
        ui::TextStyles::apply(button, ui::TextStyle::caption);
        localizeText(button, textKey);
    }
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton* PanelStyle::prominentButton(const QString& text, QWidget* parent)
{
    auto* button = new ui::ProminentButton(text, parent);
    // Neither auto-default nor default, so pressing Return inside a dialog does not fire this
    // button through the default-button handling.
    button->setAutoDefault(false);
    button->setDefault(false);
    ui::TextStyles::apply(button, ui::TextStyle::caption, QFont::DemiBold);
    return button;
}

QPushButton* PanelStyle::plainButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFlat(true);
    ui::TextStyles::apply(button, ui::TextStyle::caption);
    KitColors::applyTextColor(button, ColorToken::secondary);
    // The palette's ButtonText role is also set to the secondary colour, beside the kit's text
    // colour, so the flat button's label uses that colour.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, KitColors::color(ColorToken::secondary));
    button->setPalette(palette);
    return button;
}

QWidget* PanelStyle::hairline(double opacity, QWidget* parent)
{
    auto* line = new QWidget(parent);
    // One pixel tall, filled from the palette's Window role, which is set to grey at the given
    // opacity.
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, KitColors::color(ColorToken::grey, opacity));
    line->setPalette(palette);
    return line;
}

QLabel* PanelStyle::timeLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    ui::TextStyles::applyMonospaced(label, ui::TextStyle::caption);
    KitColors::applyTextColor(label, ColorToken::tertiary);
    // Fixed to leadingColumnWidth (44 px), so every time label lines up in one column,
    // right-aligned against the passage text.
    label->setFixedWidth(leadingColumnWidth);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return label;
}

} // namespace vellumark
