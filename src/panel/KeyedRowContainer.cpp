#include "panel/KeyedRowContainer.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vellumark {

KeyedRowContainer::KeyedRowContainer(QScrollArea* scrollArea, QWidget* parent)
    : QWidget(parent)
    , m_scrollArea(scrollArea)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch(1);
    if (m_scrollArea) {
        connect(m_scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, this,
                &KeyedRowContainer::scheduleVisibleRows);
    }
}

void KeyedRowContainer::setEntries(const QList<Entry>& entries)
{
    QHash<QString, Slot> previous = std::move(m_slots);
    m_slots.clear();
    m_order.clear();
    m_keptKeys.clear();
    // Take every slot out; the stretch at the end is put back after them.
    while (QLayoutItem* item = m_layout->takeAt(0))
        delete item;

    for (const Entry& entry : entries) {
        if (m_slots.contains(entry.key))
            continue; // a key stands once
        Slot slot;
        auto kept = previous.find(entry.key);
        if (kept != previous.end() && kept->frame) {
            slot = *kept;
            previous.erase(kept);
            m_keptKeys.append(entry.key);
        } else {
            slot.frame = new QWidget(this);
            auto* frameLayout = new QVBoxLayout(slot.frame);
            frameLayout->setContentsMargins(0, 0, 0, 0);
            frameLayout->setSpacing(0);
            slot.frame->setFixedHeight(qMax(1, entry.estimatedHeight));
        }
        slot.make = entry.make;
        m_layout->addWidget(slot.frame);
        slot.frame->show();
        m_order.append(entry.key);
        m_slots.insert(entry.key, slot);
    }
    m_layout->addStretch(1);
    // Rows whose key is gone; deleted later, as one of them may be the sender
    // of the action that rebuilt the list.
    for (const Slot& gone : std::as_const(previous)) {
        if (gone.frame) {
            gone.frame->hide();
            gone.frame->deleteLater();
        }
    }
    scheduleVisibleRows();
}

QStringList KeyedRowContainer::keys() const
{
    return m_order;
}

QWidget* KeyedRowContainer::row(const QString& key) const
{
    auto found = m_slots.constFind(key);
    return found == m_slots.cend() ? nullptr : found->row.data();
}

QWidget* KeyedRowContainer::slot(const QString& key) const
{
    auto found = m_slots.constFind(key);
    return found == m_slots.cend() ? nullptr : found->frame.data();
}

QWidget* KeyedRowContainer::ensureRow(const QString& key)
{
    auto found = m_slots.find(key);
    if (found == m_slots.end() || !found->frame)
        return nullptr;
    if (found->row)
        return found->row;
    QWidget* made = found->make ? found->make() : nullptr;
    if (!made)
        return nullptr;
    found->row = made;
    found->frame->layout()->addWidget(made);
    found->frame->setMinimumHeight(0);
    found->frame->setMaximumHeight(QWIDGETSIZE_MAX);
    ++m_createdRowCount;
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

void KeyedRowContainer::makeVisibleRows()
{
    // Making rows changes the heights below them: repeat until the visible
    // part holds only made rows.
    for (int round = 0; round < 8; ++round) {
        m_layout->activate();
        QRect visible = rect();
        if (m_scrollArea) {
            const QWidget* viewport = m_scrollArea->viewport();
            visible = QRect(mapFrom(viewport, QPoint(0, 0)), viewport->size());
            visible.adjust(0, -viewport->height() / 2, 0, viewport->height() / 2);
        }
        bool madeAny = false;
        for (const QString& key : std::as_const(m_order)) {
            const Slot& slot = m_slots[key];
            if (slot.row || !slot.frame)
                continue;
            if (slot.frame->geometry().intersects(visible)) {
                ensureRow(key);
                madeAny = true;
            }
        }
        if (!madeAny)
            break;
    }
}

bool KeyedRowContainer::event(QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
        scheduleVisibleRows();
    return QWidget::event(event);
}

} // namespace vellumark
