/*
 * Resolves colour tokens to concrete colours for a palette. The scheme is read from the window
 * colour's lightness. Text shades are the window text at reduced alpha, the accent is the
 * highlight, backgrounds derive from the window colour, and system hues come from a light/dark
 * table. textPalette writes a token into a palette's text roles, and applyTextColor also attaches
 * a child event filter that rewrites that palette whenever the application palette changes.
 * palette builds the light and dark application palettes from Fusion's standard one, and the
 * contrast helpers follow the WCAG luminance formula.
 */
#include "platform/ui/KitColors.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>

namespace vellumark::ui {

namespace {

struct SystemColor
{
    ColorToken token;
    QColor light;
    QColor dark;
};

// The system colours in their higher-contrast variants, so that text in
// them stays readable on the window colour of either scheme.
const SystemColor systemColors[] = {
    {ColorToken::red, QColor(215, 0, 21), QColor(255, 105, 97)},
    {ColorToken::orange, QColor(201, 52, 0), QColor(255, 179, 64)},
    {ColorToken::yellow, QColor(160, 90, 0), QColor(255, 212, 38)},
    {ColorToken::green, QColor(36, 128, 56), QColor(48, 219, 91)},
    {ColorToken::blue, QColor(0, 64, 221), QColor(64, 156, 255)},
    {ColorToken::purple, QColor(137, 68, 171), QColor(218, 143, 255)},
    {ColorToken::pink, QColor(200, 15, 69), QColor(255, 100, 130)},
    {ColorToken::grey, QColor(100, 100, 104), QColor(174, 174, 178)},
};

QColor withOpacity(QColor color, double opacity)
{
    // Multiplies rather than replaces alpha, so an already translucent colour gets fainter: alpha
    // 0.5 at opacity 0.5 gives 0.25.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

double relativeLuminance(const QColor& color)
{
    const auto channel = [](double value) {
        // Linearises an sRGB channel before weighting, as WCAG relative luminance defines it.
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// Keeps a widget's text colour on its token when the application's palette
// changes (a switch between light and dark).
class TextColorKeeper : public QObject
{
public:
    TextColorKeeper(QWidget* widget, ColorToken token)
        : QObject(widget)
        , m_token(token)
    {
        widget->installEventFilter(this);
    }
    void setToken(ColorToken token) { m_token = token; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // On a palette switch the token is resolved again against the new application palette, so
        // its light and dark values swap.
        if (event->type() == QEvent::ApplicationPaletteChange) {
            auto* widget = static_cast<QWidget*>(watched);
            widget->setPalette(KitColors::textPalette(QApplication::palette(widget), m_token));
        }
        // Returns false so the widget still receives the event.
        return false;
    }

private:
    ColorToken m_token;
};

} // namespace

ColorScheme KitColors::scheme(const QPalette& palette)
{
    // Lightness under 0.5 counts as dark; the dark palette's window of (44, 44, 46) has lightness
    // about 0.18.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? ColorScheme::dark : ColorScheme::light;
}

ColorScheme KitColors::currentScheme()
{
    return scheme(QApplication::palette());
}

QColor KitColors::color(ColorToken token, const QPalette& palette)
{
    const bool dark = scheme(palette) == ColorScheme::dark;
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    switch (token) {
    case ColorToken::primary:
        return text;
    case ColorToken::secondary:
        return withOpacity(text, dark ? 0.55 : 0.5);
    case ColorToken::tertiary:
        return withOpacity(text, dark ? 0.25 : 0.26);
    case ColorToken::quaternary:
        return withOpacity(text, 0.1);
    case ColorToken::accent:
        return palette.color(QPalette::Active, QPalette::Highlight);
    case ColorToken::windowBackground:
        return window;
    case ColorToken::raisedBackground:
        // lighter(125) raises the dark window's value by 25 %, while darker(104) divides the light
        // one's value by 1.04.
        return dark ? window.lighter(125) : window.darker(104);
    case ColorToken::separator:
        return withOpacity(text, dark ? 0.2 : 0.12);
    default:
        break;
    }
    // Tokens not handled above are looked up in the system colour table; any token missing there
    // gets the text colour.
    for (const SystemColor& entry : systemColors) {
        if (entry.token == token)
            return dark ? entry.dark : entry.light;
    }
    return text;
}

QColor KitColors::color(ColorToken token)
{
    return color(token, QApplication::palette());
}

QColor KitColors::color(ColorToken token, double opacity, const QPalette& palette)
{
    return withOpacity(color(token, palette), opacity);
}

QColor KitColors::color(ColorToken token, double opacity)
{
    return color(token, opacity, QApplication::palette());
}

QPalette KitColors::textPalette(const QPalette& palette, ColorToken token)
{
    QPalette result = palette;
    const QColor tokenColor = color(token, palette);
    // Only the Active and Inactive groups change, so disabled text keeps the palette's own colour.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        result.setColor(group, QPalette::WindowText, tokenColor);
        result.setColor(group, QPalette::Text, tokenColor);
        result.setColor(group, QPalette::ButtonText, tokenColor);
    }
    return result;
}

void KitColors::applyTextColor(QWidget* widget, ColorToken token)
{
    widget->setPalette(textPalette(QApplication::palette(widget), token));
    // A direct child keeper is reused and retargeted, so repeated calls leave one keeper per
    // widget.
    if (auto* keeper = widget->findChild<TextColorKeeper*>(QString(), Qt::FindDirectChildrenOnly))
        keeper->setToken(token);
    else
        new TextColorKeeper(widget, token);
}

QColor KitColors::composited(const QColor& color, const QColor& background)
{
    const double alpha = color.alphaF();
    // Straight alpha blend, returned opaque: red at alpha 0.5 over white gives (1, 0.5, 0.5).
    return QColor::fromRgbF(float(color.redF() * alpha + background.redF() * (1 - alpha)),
                            float(color.greenF() * alpha + background.greenF() * (1 - alpha)),
                            float(color.blueF() * alpha + background.blueF() * (1 - alpha)));
}

double KitColors::contrastRatio(const QColor& first, const QColor& second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    // Lighter over darker, each plus 0.05: white on black gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QPalette KitColors::palette(ColorScheme scheme)
{
    // Created once on first call; if the Fusion style is not available, the default QPalette is
    // used.
    static QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    QPalette palette = fusion ? fusion->standardPalette() : QPalette();
    if (scheme == ColorScheme::light) {
        // Fusion's highlight is a little light for accent-coloured text.
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::Highlight, QColor(33, 115, 190));
        return palette;
    }

    const QColor window(44, 44, 46);
    const QColor base(30, 30, 32);
    const QColor text(236, 236, 238);
    const QColor button(58, 58, 60);
    const QColor highlight(58, 142, 230);
    const QColor disabledText(128, 128, 132);
    // Unlike the light case, the dark palette fills every colour group, with only the text roles
    // dimmed in Disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window.lighter(110));
        palette.setColor(group, QPalette::Button, button);
        palette.setColor(group, QPalette::Light, button.lighter(150));
        palette.setColor(group, QPalette::Midlight, button.lighter(125));
        palette.setColor(group, QPalette::Mid, button.darker(120));
        palette.setColor(group, QPalette::Dark, button.darker(150));
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, window.lighter(130));
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Link, QColor(64, 156, 255));
        palette.setColor(group, QPalette::LinkVisited, QColor(218, 143, 255));
        palette.setColor(group, QPalette::PlaceholderText, QColor(140, 140, 144));
        const QColor groupText = group == QPalette::Disabled ? disabledText : text;
        palette.setColor(group, QPalette::WindowText, groupText);
        palette.setColor(group, QPalette::Text, groupText);
        palette.setColor(group, QPalette::ButtonText, groupText);
        palette.setColor(group, QPalette::BrightText, Qt::white);
    }
    return palette;
}

QList<ColorToken> KitColors::allTokens()
{
    QList<ColorToken> tokens;
    // Relies on the enum running contiguously from primary to separator.
    for (int value = int(ColorToken::primary); value <= int(ColorToken::separator); ++value)
        tokens.append(ColorToken(value));
    return tokens;
}

} // namespace vellumark::ui
