#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace vellumark::ui {

// An on/off switch: a rounded track, accent-coloured when on, with a knob that
// slides (0.2 s) when the state changes. Its accessible name is its text,
// which it does not draw; put a label beside it.
class SwitchControl : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SwitchControl(QWidget* parent = nullptr);

    QSize sizeHint() const override;

    static constexpr int animationMilliseconds = 200;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void animateKnob(bool checked);

    double m_knobPosition = 0; // 0 = off, 1 = on
    QVariantAnimation* m_animation = nullptr;
};

} // namespace vellumark::ui
