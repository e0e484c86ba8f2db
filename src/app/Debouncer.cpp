/*
 * Runs the action once the clock passes the deadline that schedule set last. The single-shot timer
 * only triggers poll, which checks the clock again.
 */
#include "app/Debouncer.h"

namespace vellumark {

Debouncer::Debouncer(std::function<void()> action, QObject* parent)
    : QObject(parent)
    , m_action(std::move(action))
    , m_clock([] { return std::chrono::steady_clock::now(); })
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Debouncer::poll);
}

void Debouncer::schedule(std::chrono::milliseconds delay)
{
    m_deadline = m_clock() + delay;
    m_timer.start(delay);
}

void Debouncer::cancel()
{
    m_deadline.reset();
    m_timer.stop();
}

void Debouncer::poll()
{
    if (!m_deadline)
        return;
    const auto now = m_clock();
    if (now < *m_deadline) {
        // When the timer wakes it early, it re-arms for the remaining time rounded up: 2.3 ms left
        // waits 3 ms, not 2, so it never fires before the deadline.
        m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - now));
        return;
    }
    m_deadline.reset();
    m_timer.stop();
    m_action();
}

} // namespace vellumark
