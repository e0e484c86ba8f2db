/*
 * A frameless popup that paints itself as a rounded card with a separator-coloured border. showAt
 * sizes it to its contents, places it beside an anchor widget on the chosen edge, clamps it to the
 * anchor's screen, then shows it. closed is emitted from hideEvent, so it fires however the
 * popover is hidden.
 */
#include "platform/ui/Popover.h"

#include <QPainter>
#include <QScreen>

namespace vellumark::ui {

namespace {
constexpr int anchorGap = 6;
}

Popover::Popover(QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    // Keeps the corners outside the rounded card transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    m_style.cornerRadius = 10;
    m_style.border = ColorToken::separator;
    m_style.borderWidth = 1;
}

QPoint Popover::placement(const QRect& anchorGlobal, const QSize& size, Qt::Edge edge, const QRect& screen)
{
    QPoint position;
    switch (edge) {
    case Qt::TopEdge:
        position = {anchorGlobal.center().x() - size.width() / 2, anchorGlobal.top() - anchorGap - size.height()};
        break;
    case Qt::LeftEdge:
        position = {anchorGlobal.left() - anchorGap - size.width(), anchorGlobal.center().y() - size.height() / 2};
        break;
    case Qt::RightEdge:
        position = {anchorGlobal.right() + anchorGap, anchorGlobal.center().y() - size.height() / 2};
        break;
    case Qt::BottomEdge:
    default:
        position = {anchorGlobal.center().x() - size.width() / 2, anchorGlobal.bottom() + anchorGap};
        break;
    }
    // Clamping keeps the popover on screen, and qMax keeps the left or top edge when the popover
    // is larger than the screen. An anchor at x 100 that is 40 wide has centre 119, so a 120-wide
    // popover below it starts at x 59.
    if (!screen.isEmpty()) {
        position.setX(qBound(screen.left(), position.x(), qMax(screen.left(), screen.right() - size.width())));
        position.setY(qBound(screen.top(), position.y(), qMax(screen.top(), screen.bottom() - size.height())));
    }
    return position;
}

void Popover::showAt(QWidget* anchor, Qt::Edge edge)
{
    adjustSize();
    const QRect anchorGlobal(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QScreen* screen = anchor->screen();
    move(placement(anchorGlobal, size(), edge, screen ? screen->availableGeometry() : QRect()));
    show();
}

void Popover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_style.paint(painter, rect(), palette());
}

void Popover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

} // namespace vellumark::ui
