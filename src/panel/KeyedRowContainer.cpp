#include "panel/KeyedRowContainer.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

namespace vellumark {

KeyedRowContainer::KeyedRowContainer(QScrollArea* scrollArea, QWidget* parent)
    : QWidget(parent)
    , m_scrollArea(scrollArea)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_scrollArea) {
        connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
                &KeyedRowContainer::scheduleVisibleRows);
        // A taller list shows rows that were not made yet.
        m_scrollArea->viewport()->installEventFilter(this);
    }
}

void KeyedRowContainer::setEntries(const QList<Entry>& entries)
{
    QHash<QString, Slot> previous = std::move(m_slots);
    m_slots.clear();
    m_order.clear();
    m_keptKeys.clear();
    for (const Entry& entry : entries) {
        if (m_slots.contains(entry.key))
            continue; // a key stands once
        Slot slot;
        auto kept = previous.find(entry.key);
        if (kept != previous.end()) {
            slot = *kept;
            previous.erase(kept);
            if (slot.row)
                m_keptKeys.append(entry.key);
        }
        slot.make = entry.make;
        slot.estimatedHeight = qMax(1, entry.estimatedHeight);
        m_order.append(entry.key);
        m_slots.insert(entry.key, slot);
    }
    // Rows whose key is gone; deleted later, as one of them may be the sender
    // of the action that rebuilt the list.
    for (const Slot& gone : std::as_const(previous)) {
        if (gone.row) {
            gone.row->hide();
            gone.row->deleteLater();
        }
    }
    relayout();
    scheduleVisibleRows();
}

QWidget* KeyedRowContainer::row(const QString& key) const
{
    auto found = m_slots.constFind(key);
    return found == m_slots.cend() ? nullptr : found->row.data();
}

QRect KeyedRowContainer::rowRect(const QString& key) const
{
    auto found = m_slots.constFind(key);
    if (found == m_slots.cend())
        return {};
    return QRect(0, found->top, width(), found->height);
}

QWidget* KeyedRowContainer::ensureRow(const QString& key)
{
    QWidget* made = makeRow(key);
    if (made)
        relayout();
    return made;
}

QWidget* KeyedRowContainer::makeRow(const QString& key)
{
    auto found = m_slots.find(key);
    if (found == m_slots.end())
        return nullptr;
    if (found->row)
        return found->row;
    QWidget* made = found->make ? found->make() : nullptr;
    if (!made)
        return nullptr;
    made->setParent(this);
    // Shown at the width it is laid out at: a row without a size would be
    // shown at its own default size first, and its text laid out twice.
    made->resize(rowWidth(), found->estimatedHeight);
    made->installEventFilter(this);
    found->row = made;
    ++m_createdRowCount;
    made->show();
    Q_EMIT rowCreated(key, made);
    return made;
}

int KeyedRowContainer::madeRowCount() const
{
    int count = 0;
    for (const Slot& slot : m_slots) {
        if (slot.row)
            ++count;
    }
    return count;
}

int KeyedRowContainer::rowWidth() const
{
    if (!m_scrollArea)
        return qMax(1, width() > 1 ? width() : 400);
    int available = width() > 1 ? width() : m_scrollArea->viewport()->width();
    // The vertical bar's place stays free whether the bar shows or not. Rows
    // laid out wider without the bar would be shorter or taller than with
    // it (a screenshot scales with the width): a list that needs the bar
    // only while the bar is absent would show and hide it without end.
    const QScrollBar* bar = m_scrollArea->verticalScrollBar();
    if (m_scrollArea->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
        && !bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar)) {
        const QWidget* page = m_scrollArea->widget();
        const int inset = width() > 1 && page && page->isAncestorOf(this) ? page->width() - width() : 0;
        available = qMin(available, m_scrollArea->maximumViewportSize().width() - bar->sizeHint().width() - inset);
    }
    return qMax(1, available);
}

int KeyedRowContainer::measure(const Slot& slot, int width) const
{
    if (!slot.row)
        return slot.estimatedHeight;
    const QWidget* row = slot.row;
    int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
    if (!row->hasHeightForWidth())
        height = qMax(height, row->minimumSizeHint().height());
    return qBound(row->minimumHeight(), qMax(0, height), row->maximumHeight());
}

void KeyedRowContainer::relayout()
{
    m_relayoutScheduled = false;
    const int width = rowWidth();
    m_laidOutWidth = width;
    int top = 0;
    for (const QString& key : std::as_const(m_order)) {
        Slot& slot = m_slots[key];
        slot.top = top;
        slot.height = measure(slot, width);
        if (slot.row)
            slot.row->setGeometry(0, top, width, slot.height);
        top += slot.height;
    }
    if (top != m_totalHeight) {
        m_totalHeight = top;
        setFixedHeight(top);
        updateGeometry();
    }
}

QSize KeyedRowContainer::sizeHint() const
{
    return {200, m_totalHeight};
}

QSize KeyedRowContainer::minimumSizeHint() const
{
    return {0, m_totalHeight};
}

void KeyedRowContainer::scheduleVisibleRows()
{
    if (m_visibleRowsScheduled)
        return;
    m_visibleRowsScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_visibleRowsScheduled = false;
        makeVisibleRows();
    });
}

void KeyedRowContainer::scheduleRelayout()
{
    if (m_relayoutScheduled)
        return;
    m_relayoutScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_relayoutScheduled)
            relayout();
    });
}

void KeyedRowContainer::makeVisibleRows()
{
    // The visible band in the container's coordinates, an eighth of a screen
    // more above and below.
    int top = 0;
    int bottom = QWIDGETSIZE_MAX;
    if (m_scrollArea) {
        const QWidget* viewport = m_scrollArea->viewport();
        if (viewport->height() < 8 || !m_scrollArea->isVisible())
            return; // made when it is shown and laid out (resize and show events)
        const QWidget* page = m_scrollArea->widget();
        const int offset = page && page->isAncestorOf(this) ? mapTo(page, QPoint(0, 0)).y() : 0;
        top = m_scrollArea->verticalScrollBar()->value() - offset - viewport->height() / 8;
        bottom = top + viewport->height() * 5 / 4;
    }
    // Making a row changes the places below it: walk on with the new heights.
    const int width = rowWidth();
    int y = 0;
    bool madeAny = false;
    for (const QString& key : std::as_const(m_order)) {
        if (y > bottom)
            break;
        Slot& slot = m_slots[key];
        if (!slot.row && y + slot.estimatedHeight >= top && makeRow(key))
            madeAny = true;
        y += measure(slot, width);
    }
    if (madeAny)
        relayout();
}

bool KeyedRowContainer::event(QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        // Only a new row width changes the rows' heights. The scroll area
        // resizes the column when it shows or hides its bar, and the rows
        // keep their width then: the column's height stays as it is, and
        // nothing is resized inside the resize the scroll area is making.
        if (rowWidth() != m_laidOutWidth)
            relayout();
        scheduleVisibleRows();
    } else if (event->type() == QEvent::Show) {
        scheduleVisibleRows();
    }
    return QWidget::event(event);
}

bool KeyedRowContainer::eventFilter(QObject* watched, QEvent* event)
{
    if (m_scrollArea && watched == m_scrollArea->viewport()) {
        if (event->type() == QEvent::Resize)
            scheduleVisibleRows();
        return QWidget::eventFilter(watched, event);
    }
    // A row whose content changed asks for a new height.
    if (event->type() == QEvent::LayoutRequest)
        scheduleRelayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace vellumark
