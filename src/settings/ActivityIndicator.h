#pragma once

#include <QTimer>
#include <QWidget>

namespace vellumark {

// An indeterminate circular progress spinner: a turning arc in the
// secondary colour. It stands still when animations are off.
class ActivityIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit ActivityIndicator(int size = 12, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace vellumark
