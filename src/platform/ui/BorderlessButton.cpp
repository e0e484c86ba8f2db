/*
 * Paints a flat button: a shade when hovered or pressed, a focus ring, then an optional leading
 * symbol, elided text and an optional trailing symbol, laid out left to right inside fixed
 * margins. The size hints and paintEvent share one layout: contentSize adds symbols, spacing and
 * margins to a text width, and paintEvent takes the same amounts off the rect. Every setter stores
 * its value, then asks for new geometry and a repaint. A click pops up the menu below the button
 * when the menu has entries.
 */
#include "platform/ui/BorderlessButton.h"

#include "platform/ui/KitColors.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/TextStyles.h"

#include <QEnterEvent>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include <cmath>

namespace vellumark::ui {

namespace {
constexpr int horizontalMargin = 5;
constexpr int verticalMargin = 3;
// What an elided text keeps at least, besides the ellipsis.
constexpr int shortestTextWidth = 60;
} // namespace

BorderlessButton::BorderlessButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setFont(TextStyles::font(m_textStyle));
    // Connected to clicked, so the menu opens like any click; with no menu or an empty one,
    // nothing happens.
    connect(this, &QAbstractButton::clicked, this, &BorderlessButton::showMenu);
}

void BorderlessButton::setTextStyle(TextStyle style, ColorToken colour)
{
    // Skips the font, geometry and repaint work when nothing changes.
    if (style == m_textStyle && colour == m_textColour)
        return;
    m_textStyle = style;
    m_textColour = colour;
    setFont(TextStyles::font(style));
    updateGeometry();
    update();
}

void BorderlessButton::setLeadingSymbol(const QString& symbol, ColorToken colour)
{
    m_leadingSymbol = symbol;
    m_leadingColour = colour;
    updateGeometry();
    update();
}

void BorderlessButton::setTrailingSymbol(const QString& symbol, ColorToken colour)
{
    m_trailingSymbol = symbol;
    m_trailingColour = colour;
    updateGeometry();
    update();
}

void BorderlessButton::setSymbolPixelSize(int pixelSize)
{
    m_symbolPixelSize = pixelSize;
    updateGeometry();
    update();
}

void BorderlessButton::setSpacing(int pixels)
{
    m_spacing = pixels;
    updateGeometry();
    update();
}

void BorderlessButton::setMenu(QMenu* menu)
{
    // Held through a QPointer, so a deleted menu reads as null and showMenu does nothing.
    m_menu = menu;
}

void BorderlessButton::showMenu()
{
    if (m_menu && !m_menu->isEmpty())
        m_menu->popup(mapToGlobal(QPoint(0, height())));
}

QSize BorderlessButton::contentSize(int textWidth) const
{
    // Symbols default to two pixels over the caption text size; for example, an 11-pixel caption
    // gives 13-pixel symbols.
    const int symbol = m_symbolPixelSize > 0 ? m_symbolPixelSize : TextStyles::pixelSize(TextStyle::caption) + 2;
    int width = textWidth;
    if (!m_leadingSymbol.isEmpty())
        width += symbol + m_spacing;
    if (!m_trailingSymbol.isEmpty())
        width += symbol + m_spacing;
    const int height = std::max(fontMetrics().height(), symbol);
    // Example: text 40, one 13-pixel symbol and spacing 4 make 57, plus margins of 5 on each side,
    // giving a width of 67.
    return {width + 2 * horizontalMargin, height + 2 * verticalMargin};
}

int BorderlessButton::textWidth() const
{
    // Rounded up, so that a button at its size hint never elides its text.
    return int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
}

QSize BorderlessButton::sizeHint() const
{
    return contentSize(textWidth());
}

QSize BorderlessButton::minimumSizeHint() const
{
    const int full = textWidth();
    // Lets layouts shrink the button to 60 pixels of text plus an ellipsis, or to the full text if
    // that is shorter; paintEvent then elides to fit.
    return contentSize(std::min(full, shortestTextWidth + fontMetrics().horizontalAdvance(QStringLiteral("…"))));
}

void BorderlessButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    if (isEnabled() && (m_hovered || isDown())) {
        painter.setPen(Qt::NoPen);
        // Pressing deepens the same shade by passing 1.6 instead of 1.0.
        painter.setBrush(KitColors::color(ColorToken::quaternary, isDown() ? 1.6 : 1.0));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    if (hasFocus()) {
        painter.setPen(QPen(KitColors::color(ColorToken::accent, 0.8), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }

    // Must match the symbol size in contentSize, or the size hint and the drawn layout disagree.
    const int symbol = m_symbolPixelSize > 0 ? m_symbolPixelSize : TextStyles::pixelSize(TextStyle::caption) + 2;
    const double ratio = devicePixelRatioF();
    QRect content = rect().adjusted(horizontalMargin, verticalMargin, -horizontalMargin, -verticalMargin);
    const int symbolTop = content.top() + (content.height() - symbol) / 2;
    if (!m_leadingSymbol.isEmpty()) {
        painter.drawPixmap(QRect(content.left(), symbolTop, symbol, symbol),
                           Symbols::pixmap(m_leadingSymbol, symbol, KitColors::color(m_leadingColour), ratio));
        content.setLeft(content.left() + symbol + m_spacing);
    }
    // Reserves room for the trailing symbol before eliding, so the symbol always keeps its place.
    if (!m_trailingSymbol.isEmpty())
        content.setRight(content.right() - symbol - m_spacing);
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, content.width());
    painter.setPen(KitColors::color(m_textColour));
    painter.setFont(font());
    // The drawn text's own width places the trailing symbol right after it, not at the right edge,
    // when the button is wider than its hint.
    const int textWidth = fontMetrics().horizontalAdvance(shown);
    painter.drawText(QRect(content.left(), content.top(), textWidth, content.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (!m_trailingSymbol.isEmpty()) {
        painter.drawPixmap(QRect(content.left() + textWidth + m_spacing, symbolTop, symbol, symbol),
                           Symbols::pixmap(m_trailingSymbol, symbol, KitColors::color(m_trailingColour), ratio));
    }
}

void BorderlessButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // A font change alters every size the hints compute, so layouts have to ask for them again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        update();
}

void BorderlessButton::enterEvent(QEnterEvent* event)
{
    // The shade in paintEvent follows this flag; the repaint shows it or clears it.
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void BorderlessButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace vellumark::ui
