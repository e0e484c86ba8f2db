#pragma once

#include "platform/ui/CardStyle.h"

#include <QAbstractButton>

namespace vellumark::ui {

// A clickable card holding any layout, in the plain button style: checked it
// shows the selected style, otherwise the normal one. By default a selected
// card is filled with the accent colour at 12 % and outlined in the accent
// colour 1.5 pixels wide; an unselected one is clear with a grey outline at
// 30 %. Reachable with Tab; Space clicks it.
class CardButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit CardButton(QWidget* parent = nullptr);

    void setNormalStyle(const CardStyle& style);
    void setSelectedStyle(const CardStyle& style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardStyle m_normalStyle;
    CardStyle m_selectedStyle;
};

} // namespace vellumark::ui
