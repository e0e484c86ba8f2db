#pragma once

#include "platform/threads/BackgroundWorkPool.h"

#include <QSemaphore>

#include <utility>

namespace vellumark::test {

// Holds every worker of the background pool until released, so that no read
// started meanwhile can end (and apply at once) before the case goes on.
class HeldWorkers
{
public:
    HeldWorkers()
        : m_count(BackgroundWorkPool::shared().maxThreadCount())
    {
        for (int worker = 0; worker < m_count; ++worker)
            BackgroundWorkPool::shared().start([this] { m_gate.acquire(); });
    }
    ~HeldWorkers()
    {
        release();
        BackgroundWorkPool::shared().waitForDone(30000);
    }
    HeldWorkers(const HeldWorkers&) = delete;
    HeldWorkers& operator=(const HeldWorkers&) = delete;

    void release() { m_gate.release(std::exchange(m_count, 0)); }

private:
    QSemaphore m_gate;
    int m_count;
};

} // namespace vellumark::test
