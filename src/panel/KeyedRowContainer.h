#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;

namespace vellumark {

// The column of rows of a panel list. Each row has a key; setting new entries
// keeps the widget of every key that survives, so that a rebuild for one new
// transcript segment does not recreate hundreds of text views. Rows are made
// only when they come near the visible part of the scroll area; until then
// they take an estimated height and cost no widget.
class KeyedRowContainer : public QWidget
{
    Q_OBJECT

public:
    struct Entry
    {
        QString key;
        std::function<QWidget*()> make;
        int estimatedHeight = 60;
    };

    explicit KeyedRowContainer(QScrollArea* scrollArea, QWidget* parent = nullptr);

    // Replaces the list; rows of surviving keys are kept and named by
    // keptKeys() until the next call.
    void setEntries(const QList<Entry>& entries);
    const QStringList& keptKeys() const { return m_keptKeys; }
    QStringList keys() const { return m_order; }

    // The row of a key when it has been made.
    QWidget* row(const QString& key) const;
    // Makes the row of a key now.
    QWidget* ensureRow(const QString& key);
    // Where a key's row stands in the column (estimated until it is made).
    QRect rowRect(const QString& key) const;
    // Makes the rows in and near the visible part.
    void makeVisibleRows();
    // Rows made since the container was created, and rows that exist now.
    int createdRowCount() const { return m_createdRowCount; }
    int madeRowCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void rowCreated(const QString& key, QWidget* row);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Slot
    {
        QPointer<QWidget> row;
        std::function<QWidget*()> make;
        int estimatedHeight = 60;
        int top = 0;
        int height = 0;
    };
    QWidget* makeRow(const QString& key);
    int measure(const Slot& slot, int width) const;
    // The width rows are laid out at: the scroll area's width less its
    // vertical bar, whether the bar shows or not.
    int rowWidth() const;
    void relayout();
    void scheduleVisibleRows();
    void scheduleRelayout();

    QScrollArea* m_scrollArea;
    QList<QString> m_order;
    QHash<QString, Slot> m_slots;
    QStringList m_keptKeys;
    int m_totalHeight = 0;
    // The row width of the last layout.
    int m_laidOutWidth = -1;
    int m_createdRowCount = 0;
    bool m_visibleRowsScheduled = false;
    bool m_relayoutScheduled = false;
};

} // namespace vellumark
