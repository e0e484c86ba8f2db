#pragma once

#include "platform/ui/CardStyle.h"

#include <QFrame>

namespace vellumark::ui {

// A container painted as a rounded card (flat fill, optional border). Give it
// a layout with the card's padding as contents margins.
class CardFrame : public QFrame
{
    Q_OBJECT

public:
    explicit CardFrame(QWidget* parent = nullptr);
    explicit CardFrame(const CardStyle& style, QWidget* parent = nullptr);

    const CardStyle& cardStyle() const { return m_style; }
    void setCardStyle(const CardStyle& style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardStyle m_style;
};

} // namespace vellumark::ui
