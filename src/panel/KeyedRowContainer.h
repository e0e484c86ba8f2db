#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace vellumark {

// The column of rows of a panel list. Each row has a key; setting new entries
// keeps the widget of every key that survives, so that a rebuild for one new
// transcript segment does not recreate hundreds of text views. Rows are made
// when they come near the visible part of the scroll area; until then a slot
// of an estimated height stands in for them.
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

    // Replaces the list; rows of surviving keys are kept and returned by
    // keptKeys() until the next call.
    void setEntries(const QList<Entry>& entries);
    const QStringList& keptKeys() const { return m_keptKeys; }
    QStringList keys() const;

    // The row of a key when it has been made.
    QWidget* row(const QString& key) const;
    // Makes the row of a key now.
    QWidget* ensureRow(const QString& key);
    // The slot of a key, placed in the column (also before its row exists).
    QWidget* slot(const QString& key) const;
    // Makes the rows in and near the visible part.
    void makeVisibleRows();
    // Rows made since the container was created.
    int createdRowCount() const { return m_createdRowCount; }
    int madeRowCount() const;

Q_SIGNALS:
    void rowCreated(const QString& key, QWidget* row);

protected:
    bool event(QEvent* event) override;

private:
    struct Slot
    {
        QPointer<QWidget> frame;
        QPointer<QWidget> row;
        std::function<QWidget*()> make;
    };
    void scheduleVisibleRows();

    QScrollArea* m_scrollArea;
    QVBoxLayout* m_layout;
    QList<QString> m_order;
    QHash<QString, Slot> m_slots;
    QStringList m_keptKeys;
    int m_createdRowCount = 0;
    bool m_visibleRowsScheduled = false;
};

} // namespace vellumark
