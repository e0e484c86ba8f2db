#pragma once

#include "platform/ui/CardStyle.h"

#include <QFrame>

namespace vellumark::ui {

// A popover: a frameless pop-up panel on the flat raised background that
// closes when the user clicks elsewhere. Give it a layout and show it at its
// anchor.
class Popover : public QFrame
{
    Q_OBJECT

public:
    explicit Popover(QWidget* parent = nullptr);

    // Shows the popover beside the anchor widget on the given edge (below by
    // default), kept on the anchor's screen.
    void showAt(QWidget* anchor, Qt::Edge edge = Qt::BottomEdge);
    // Where showAt() puts a popover of the given size (global coordinates).
    static QPoint placement(const QRect& anchorGlobal, const QSize& size, Qt::Edge edge, const QRect& screen);

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CardStyle m_style;
};

} // namespace vellumark::ui
