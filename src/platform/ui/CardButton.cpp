/*
 * A checkable button painted as a rounded card: paintEvent picks the selected or normal CardStyle
 * from the checked state and, while focused, draws an accent outline over it. Its size hints and
 * height-for-width come from the layout set on it, so the card grows with whatever content is laid
 * out inside.
 */
#include "platform/ui/CardButton.h"

#include "platform/ui/KitColors.h"

#include <QLayout>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace vellumark::ui {

CardButton::CardButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_normalStyle(CardStyle::outlined(10))
{
    // Selected look: accent fill at 12 % opacity and a 1.5-pixel accent border, with the same
    // radius as the outlined normal style.
    m_selectedStyle.cornerRadius = 10;
    m_selectedStyle.fill = ColorToken::accent;
    m_selectedStyle.fillOpacity = 0.12;
    m_selectedStyle.border = ColorToken::accent;
    m_selectedStyle.borderWidth = 1.5;
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void CardButton::setNormalStyle(const CardStyle& style)
{
    m_normalStyle = style;
    update();
}

void CardButton::setSelectedStyle(const CardStyle& style)
{
    m_selectedStyle = style;
    update();
}

QSize CardButton::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize(120, 60);
}

QSize CardButton::minimumSizeHint() const
{
    return layout() ? layout()->minimumSize() : QSize(40, 30);
}

bool CardButton::hasHeightForWidth() const
{
    return layout() && layout()->hasHeightForWidth();
}

int CardButton::heightForWidth(int width) const
{
    // -1 tells Qt there is no preferred height for the width.
    return layout() ? layout()->totalHeightForWidth(width) : -1;
}

void CardButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const CardStyle& style = isChecked() ? m_selectedStyle : m_normalStyle;
    style.paint(painter, rect(), palette());
    if (hasFocus()) {
        CardStyle focus;
        // Two pixels more radius than the card and no fill, so only the ring shows around the
        // card.
        focus.cornerRadius = style.cornerRadius + 2;
        focus.fillOpacity = 0;
        focus.border = ColorToken::accent;
        focus.borderOpacity = 0.6;
        focus.borderWidth = 2;
        focus.paint(painter, rect(), palette());
    }
}

} // namespace vellumark::ui
