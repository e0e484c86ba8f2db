#pragma once

#include <QSlider>

namespace vellumark {

// The screenshot-interval slider: the tick values 15, 20, ... 120 s only,
// drawn as a thin track whose left part is filled in the accent colour,
// always in the dark appearance.
class IntervalSlider : public QSlider
{
    Q_OBJECT

public:
    explicit IntervalSlider(QWidget* parent = nullptr);

    double value() const;
    // Shows the interval at its nearest tick; a value between ticks stays
    // the pane's until the user moves the slider.
    void setValue(double seconds);

Q_SIGNALS:
    // The user moved the slider to a new tick.
    void changed(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vellumark
