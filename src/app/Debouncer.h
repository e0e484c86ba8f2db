#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace vellumark {

// Runs an action once, a delay after the last request: every request
// replaces the waiting one and its delay, so a burst gives one run after the
// burst's last request. The clock can be replaced: the timer only wakes the
// debouncer, which then asks the clock whether the deadline has passed.
class Debouncer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit Debouncer(std::function<void()> action, QObject* parent = nullptr);

    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Replaces the waiting run by one after the delay.
    void schedule(std::chrono::milliseconds delay);
    void cancel();
    bool isPending() const { return m_deadline.has_value(); }

    // Runs the action when its deadline has passed; otherwise waits on.
    // The timer calls it; tests with their own clock call it themselves.
    void poll();

private:
    std::function<void()> m_action;
    Clock m_clock;
    QTimer m_timer;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};

} // namespace vellumark
