/*
 * Shows a label in a rounded, bordered frame under a control once the pointer has rested on it. An
 * event filter on the control starts a single-shot timer on Enter. The timer places and shows the
 * frame, and Leave or Hide stops the timer and hides the frame.
 */
#include "detail/DelayedTooltip.h"

#include "platform/ui/Popover.h"
#include "platform/ui/TextStyles.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace vellumark {

DelayedTooltip::DelayedTooltip(QWidget* control)
    : QFrame(control, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_control(control)
{
    // A tooltip window that shows without being activated and lets mouse events pass through it to
    // whatever lies beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(control->objectName() + QStringLiteral("Tooltip"));
    m_style.cornerRadius = 10;
    m_style.border = ui::ColorToken::separator;
    m_style.borderWidth = 1;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    m_label = new QLabel;
    ui::TextStyles::apply(m_label, ui::TextStyle::callout);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // With the width fixed, wrapped text grows the tooltip only downward, so adjustSize works out
    // its height from the text.
    m_label->setFixedWidth(textWidth);
    layout->addWidget(m_label);

    m_delay.setSingleShot(true);
    m_delay.setTimerType(Qt::PreciseTimer);
    m_delay.setInterval(delay);
    connect(&m_delay, &QTimer::timeout, this, &DelayedTooltip::showUnderControl);
    control->installEventFilter(this);
}

void DelayedTooltip::setText(const QString& text)
{
    m_label->setText(text);
    // Resized only while shown, since showUnderControl sizes the tooltip each time it appears.
    if (isVisible())
        adjustSize();
}

QString DelayedTooltip::text() const
{
    return m_label->text();
}

bool DelayedTooltip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_control) {
        switch (event->type()) {
        case QEvent::Enter:
            // A new rest starts the delay over.
            m_delay.start();
            break;
        // Hide is included so that a control hidden under the pointer takes its tooltip away with
        // it.
        case QEvent::Leave:
        case QEvent::Hide:
            dismiss();
            break;
        default:
            break;
        }
    }
    // The filter never consumes an event: the control still receives every one.
    return QFrame::eventFilter(watched, event);
}

void DelayedTooltip::showUnderControl()
{
    // By the time the timer fires, the control may be gone (the QPointer is null) or hidden, or
    // the text may be empty. In any of these cases nothing shows.
    if (!m_control || !m_control->isVisible() || m_label->text().isEmpty())
        return;
    adjustSize();
    const QRect controlRect(m_control->mapToGlobal(QPoint(0, 0)), m_control->size());
    const QScreen* screen = m_control->screen();
    // Placement gets the control's rectangle in global coordinates. When the control has no
    // screen, an empty rectangle is passed as the bounds.
    move(ui::Popover::placement(controlRect, size(), Qt::BottomEdge, screen ? screen->availableGeometry() : QRect()));
    show();
    raise();
}

void DelayedTooltip::dismiss()
{
    m_delay.stop();
    hide();
}

void DelayedTooltip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_style.paint(painter, rect(), palette());
}

} // namespace vellumark
