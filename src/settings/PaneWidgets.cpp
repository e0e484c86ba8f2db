/*
 * Free builder functions that make styled Qt widgets from the shared text styles, colour tokens
 * and symbols, plus a recursive layout clear and the mapping from tool-card tints to colour
 * tokens. Labels, dividers and buttons are created without a parent; the layout they are added to
 * gives them one.
 */
#include "settings/PaneWidgets.h"

#include "settings/ActivityIndicator.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

namespace vellumark::panes {

using namespace vellumark::ui;

QLabel* textLabel(const QString& text, TextStyle style, ColorToken color, std::optional<QFont::Weight> weight)
{
    auto* label = new QLabel(text);
    // Plain text, so characters such as < or & in the text show as written instead of being read
    // as markup.
    label->setTextFormat(Qt::PlainText);
    TextStyles::apply(label, style, weight);
    KitColors::applyTextColor(label, color);
    return label;
}

QLabel* wrappingLabel(const QString& text, TextStyle style, ColorToken color)
{
    QLabel* label = textLabel(text, style, color);
    label->setWordWrap(true);
    // The Minimum vertical policy lets the label grow to the height its wrapped lines need instead
    // of being squeezed.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QLabel* symbolLabel(const QString& symbol, ColorToken color, int pixelSize, int frameWidth)
{
    auto* label = new QLabel;
    label->setPixmap(Symbols::pixmap(symbol, pixelSize, KitColors::color(color), 2.0));
    // The frame is at least as wide as the symbol, e.g. a 20 px symbol in a 16 px frame gets 20,
    // so symbols of different sizes line up centred in a column.
    label->setFixedWidth(qMax(frameWidth, pixelSize));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QFrame* divider(int leadingIndent)
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, KitColors::color(ColorToken::separator));
    line->setPalette(palette);
    line->setContentsMargins(leadingIndent, 0, 0, 0);
    if (leadingIndent > 0) {
        // The indent stays clear: only the rest of the line is drawn.
        auto* holder = new QFrame;
        holder->setFixedHeight(1);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(leadingIndent, 0, 0, 0);
        layout->addWidget(line);
        return holder;
    }
    return line;
}

QPushButton* borderlessButton(const QString& text, ColorToken color, TextStyle style, const QString& symbol)
{
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    TextStyles::apply(button, style);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, KitColors::color(color));
    // Disabled text takes its own colour from the same token, with 0.3 passed to KitColors::color.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, KitColors::color(color, 0.3));
    button->setPalette(palette);
    if (!symbol.isEmpty())
        button->setIcon(Symbols::icon(symbol, KitColors::color(color), TextStyles::pixelSize(style)));
    // The style sheet removes the frame and keeps a small padding around the text.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; }"));
    // The accessible name carries the text even when an icon is shown as well.
    button->setAccessibleName(text);
    return button;
}

QWidget* spinner(int size)
{
    return new ActivityIndicator(size);
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deleting a widget item does not delete its widget, so the widget is deleted here
        // explicitly.
        if (QWidget* widget = item->widget())
            delete widget;
        else if (QLayout* child = item->layout())
            clearLayout(child);
        // For a nested layout the item is the layout itself, so once its contents are cleared this
        // deletes it; spacer items are deleted here too.
        delete item;
    }
}

ColorToken colorOf(ToolCardForm::Tint tint)
{
    switch (tint) {
    case ToolCardForm::Tint::primary: return ColorToken::primary;
    case ToolCardForm::Tint::secondary: return ColorToken::secondary;
    case ToolCardForm::Tint::accent: return ColorToken::accent;
    case ToolCardForm::Tint::green: return ColorToken::green;
    case ToolCardForm::Tint::orange: return ColorToken::orange;
    case ToolCardForm::Tint::red: return ColorToken::red;
    }
    // Reached only for a value outside the listed tints, which falls back to secondary.
    return ColorToken::secondary;
}

} // namespace vellumark::panes
