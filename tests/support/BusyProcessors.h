#pragma once

#include <QThread>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <thread>
#include <vector>

namespace vellumark::test {

// Two threads per processor that keep the processors busy while it lives,
// as another program at work beside the one tested would.
class BusyProcessors
{
public:
    BusyProcessors()
    {
        const int count = 2 * std::max(1, QThread::idealThreadCount());
        for (int index = 0; index < count; ++index) {
            m_threads.emplace_back([](std::stop_token stop) {
                std::atomic<unsigned> spin = 0;
                while (!stop.stop_requested())
                    spin.fetch_add(1, std::memory_order_relaxed);
            });
        }
    }

private:
    std::vector<std::jthread> m_threads;
};

} // namespace vellumark::test
