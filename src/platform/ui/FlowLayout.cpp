/*
 * A wrapping QLayout. Items are kept in insertion order, and arrange either measures or places
 * them row by row; setGeometry places them and heightForWidth only measures. sizeHint assumes all
 * items on one row, and minimumSize the widest item alone. Items that report empty are skipped
 * throughout.
 */
#include "platform/ui/FlowLayout.h"

#include <QWidget>

namespace vellumark::ui {

FlowLayout::FlowLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, so each taken item is deleted.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // Spacing is added only between items, not before the first.
        width += (width > 0 ? m_horizontalSpacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return QSize(width, height).grownBy(margins);
}

QSize FlowLayout::minimumSize() const
{
    // The widest item alone on a row.
    QSize size;
    for (QLayoutItem* item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->sizeHint());
    }
    return size.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    const bool trailing = m_rowAlignment.testFlag(Qt::AlignRight);
    const bool rightToLeft = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
    int top = area.top();
    qsizetype index = 0;
    while (index < m_items.size()) {
        // One row: as many items as fit, at least one.
        QList<QLayoutItem*> row;
        int rowWidth = 0;
        int rowHeight = 0;
        for (; index < m_items.size(); ++index) {
            QLayoutItem* item = m_items.at(index);
            if (item->isEmpty())
                continue;
            const QSize hint = item->sizeHint();
            // With width 200, spacing 10 and items 80 wide, the first two need 170 and the third
            // 260, so the third starts the next row.
            const int needed = rowWidth + (row.isEmpty() ? 0 : m_horizontalSpacing) + hint.width();
            // An empty row always accepts an item, even one wider than the area, so each pass of
            // the outer loop moves forward.
            if (!row.isEmpty() && needed > area.width())
                break;
            row.append(item);
            rowWidth = needed;
            rowHeight = std::max(rowHeight, hint.height());
        }
        if (row.isEmpty())
            break;
        if (place) {
            // Trailing rows start at the right, offset by the unused width, and never left of the
            // area.
            int x = trailing ? area.left() + std::max(0, area.width() - rowWidth) : area.left();
            for (QLayoutItem* item : row) {
                const QSize hint = item->sizeHint();
                // An item wider than the area is cut to the area's width.
                const int width = std::min(hint.width(), area.width());
                // Shorter items are centred vertically in the row.
                QRect cell(x, top + (rowHeight - hint.height()) / 2, width, hint.height());
                if (rightToLeft)
                    cell.moveLeft(area.left() + area.right() - cell.right());
                item->setGeometry(cell);
                x += width + m_horizontalSpacing;
            }
        }
        top += rowHeight + m_verticalSpacing;
    }
    // Drops the spacing after the last row: two 30-pixel rows with spacing 8 end at 76 and report
    // 68, and no rows report 0.
    const int used = top - area.top() - (top > area.top() ? m_verticalSpacing : 0);
    const QMargins margins = contentsMargins();
    return used + margins.top() + margins.bottom();
}

} // namespace vellumark::ui
