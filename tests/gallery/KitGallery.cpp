// The interface kit itself: text styles, colours, symbols and controls.

#include "GalleryRegistry.h"

#include "platform/ui/CardButton.h"
#include "platform/ui/CardFrame.h"
#include "platform/ui/KitColors.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/SwitchControl.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace vellumark;
using namespace vellumark::ui;

namespace {

// Applies the text style first, then the colour token, which defaults to primary.
QLabel* styledLabel(const QString& text, TextStyle style, ColorToken color = ColorToken::primary)
{
    auto* label = new QLabel(text);
    TextStyles::apply(label, style);
    KitColors::applyTextColor(label, color);
    return label;
}

QWidget* makeControls()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(6);
    // One label per text style, each labelled with the style's own name and stacked in the
    // vertical layout.
    const std::pair<const char*, TextStyle> styles[] = {
        {"Large title", TextStyle::largeTitle}, {"Title", TextStyle::title},     {"Title 2", TextStyle::title2},
        {"Title 3", TextStyle::title3},         {"Headline", TextStyle::headline}, {"Body", TextStyle::body},
        {"Callout", TextStyle::callout},        {"Subheadline", TextStyle::subheadline},
        {"Footnote", TextStyle::footnote},      {"Caption", TextStyle::caption}, {"Caption 2", TextStyle::caption2},
    };
    for (const auto& [name, style] : styles)
        layout->addWidget(styledLabel(QString::fromLatin1(name), style));

    auto* colors = new QGridLayout;
    const std::pair<const char*, ColorToken> tokens[] = {
        {"secondary", ColorToken::secondary}, {"tertiary", ColorToken::tertiary}, {"accent", ColorToken::accent},
        {"red", ColorToken::red},             {"orange", ColorToken::orange},     {"yellow", ColorToken::yellow},
        {"green", ColorToken::green},         {"blue", ColorToken::blue},         {"purple", ColorToken::purple},
        {"pink", ColorToken::pink},           {"grey", ColorToken::grey},
    };
    // The index places the eleven tokens in four columns: row index/4, column index%4, so index 5
    // lands at row 1, column 1 and the third row holds the last three tokens.
    int index = 0;
    for (const auto& [name, token] : tokens) {
        colors->addWidget(styledLabel(QString::fromLatin1(name), TextStyle::callout, token), index / 4, index % 4);
        ++index;
    }
    layout->addLayout(colors);

    // A flat card holding one switch turned on and one left off, so both switch states appear in
    // the same picture.
    auto* card = new CardFrame;
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(12, 12, 12, 12);
    cardLayout->addWidget(styledLabel(QStringLiteral("Flat card"), TextStyle::callout));
    auto* toggle = new SwitchControl;
    toggle->setChecked(true);
    cardLayout->addWidget(toggle);
    cardLayout->addWidget(new SwitchControl);
    layout->addWidget(card);

    auto* cards = new QHBoxLayout;
    // Two checkable card buttons, one checked and one not, so both selection states appear side by
    // side.
    for (const bool selected : {true, false}) {
        auto* button = new CardButton;
        button->setCheckable(true);
        button->setChecked(selected);
        auto* buttonLayout = new QVBoxLayout(button);
        buttonLayout->setContentsMargins(12, 12, 12, 12);
        buttonLayout->addWidget(styledLabel(selected ? QStringLiteral("Selected card") : QStringLiteral("Card"),
                                            TextStyle::callout));
        cards->addWidget(button);
    }
    layout->addLayout(cards);

    auto* segments = new SegmentedControl;
    segments->addSegment(QStringLiteral("First"));
    segments->addSegment(QStringLiteral("Second"), QStringLiteral("folder"));
    // An empty title with only a symbol gives an icon-only segment next to a text-only and a
    // text-with-symbol segment.
    segments->addSegment(QString(), QStringLiteral("gearshape"));
    layout->addWidget(segments);
    return page;
}

QWidget* makeSymbols()
{
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(12);
    // Draws every symbol the kit lists, so a newly added symbol appears without editing this page.
    const QStringList names = Symbols::allSymbols();
    // The tint is read once inside make(), which runs after the colour scheme is set, so it
    // follows the light or dark variant being drawn.
    const QColor tint = KitColors::color(ColorToken::primary);
    for (int index = 0; index < names.size(); ++index) {
        auto* icon = new QLabel;
        // The pixel ratio of 2.0 matches the gallery's doubled image, so the 16-pixel symbols are
        // drawn sharp.
        icon->setPixmap(Symbols::pixmap(names.at(index), 16, tint, 2.0));
        auto* name = styledLabel(names.at(index), TextStyle::caption, ColorToken::secondary);
        // Three symbols per row, each taking two columns: index 4 lands at row 1 with its icon in
        // column 2 and its name in column 3.
        grid->addWidget(icon, index / 3, (index % 3) * 2);
        grid->addWidget(name, index / 3, (index % 3) * 2 + 1);
    }
    return page;
}

// The page builders are passed directly as make(); with no ready() check and width 0, each page
// keeps its size hint.
const gallery::GalleryRegistrar kitControls({QStringLiteral("InterfaceKit"), QStringLiteral("controls"), makeControls, {}, 0});
const gallery::GalleryRegistrar kitSymbols({QStringLiteral("InterfaceKit"), QStringLiteral("symbol-table"), makeSymbols, {}, 0});

} // namespace
