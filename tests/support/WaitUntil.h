#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace vellumark::test {

// Runs the event loop until the condition holds; false when the time is up first.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 30000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace vellumark::test
