#pragma once

#include "platform/ui/CardStyle.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QLabel;

namespace vellumark {

// The hover tooltip of the detail view's controls: a popover under its
// control that shows once the pointer has rested on the control for 0.9 s
// and hides the moment it leaves. Moving on before the delay shows nothing.
// It follows the pointer through the control's enter and leave events, so
// it also works over a disabled control's container.
//
//     auto* tooltip = new DelayedTooltip(seekControls);
//     tooltip->setText(localized(QStringLiteral("player.seek.to.clear.tooltip")));
class DelayedTooltip : public QFrame
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds delay{900};
    static constexpr int textWidth = 260;
    static constexpr int padding = 12;

    // Belongs to the control; the tooltip is a window of its own.
    explicit DelayedTooltip(QWidget* control);

    void setText(const QString& text);
    QString text() const;
    // The pointer rests on the control and the delay runs.
    bool isWaiting() const { return m_delay.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showUnderControl();
    void dismiss();

    QPointer<QWidget> m_control;
    QLabel* m_label = nullptr;
    QTimer m_delay;
    ui::CardStyle m_style;
};

} // namespace vellumark
