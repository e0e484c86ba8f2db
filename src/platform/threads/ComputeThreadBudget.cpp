/*
 * Keeps one mutex-guarded tally of processors claimed and adaptive pools registered. Each Claim
 * and AdaptivePool constructor and destructor changes the tally under the lock and then recomputes
 * the adaptive pools' share. When that share changes, a counter is bumped and its waiters woken,
 * so threads sitting out read the share again. A thread-local value records the innermost claim on
 * each thread and is restored as claims end.
 */
#include "ComputeThreadBudget.h"

#include <algorithm>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace vellumark {

namespace {

int countProcessors()
{
#ifdef __linux__
    // A process pinned to two processors of eight has two.
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) == 0) {
        const int count = CPU_COUNT(&processors);
        if (count > 0)
            return count;
    }
#endif
    // Reached when the affinity cannot be read or is empty, and on other platforms;
    // hardware_concurrency may return 0, hence the floor of one.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

struct Tally
{
    std::mutex mutex;
    int claimed = 0;
    int adaptivePools = 0;
};

Tally& tally()
{
    static Tally instance;
    return instance;
}

thread_local int currentClaim = 0;

} // namespace

// Set for real when the first pool or claim is made.
std::atomic<int> ComputeThreadBudget::s_adaptivePoolThreadCount{1};
std::atomic<unsigned> ComputeThreadBudget::s_changes{0};

int ComputeThreadBudget::processorCount()
{
    // Asked every time: the processors a process may run on can change
    // while it runs.
    return countProcessors();
}

// Remembers the enclosing claim so the destructor can restore it, so claims on one thread must end
// in reverse order of their making.
ComputeThreadBudget::Claim::Claim(int wanted) : m_enclosingThreadCount(currentClaim)
{
    {
        Tally& state = tally();
        std::lock_guard lock(state.mutex);
        const int left = processorCount() - state.claimed - state.adaptivePools;
        // Example: 8 processors, 3 claimed, 1 pool leaves 4, so wanting 6 gets 4; with nothing
        // left it still gets 1, so claimed can exceed the processors.
        m_threadCount = std::max(1, std::min(wanted, left));
        state.claimed += m_threadCount;
        update();
    }
    currentClaim = m_threadCount;
}

ComputeThreadBudget::Claim::~Claim()
{
    currentClaim = m_enclosingThreadCount;
    Tally& state = tally();
    std::lock_guard lock(state.mutex);
    state.claimed -= m_threadCount;
    update();
}

int ComputeThreadBudget::currentClaimThreadCount()
{
    return currentClaim;
}

ComputeThreadBudget::AdaptivePool::AdaptivePool()
{
    Tally& state = tally();
    std::lock_guard lock(state.mutex);
    ++state.adaptivePools;
    update();
}

ComputeThreadBudget::AdaptivePool::~AdaptivePool()
{
    Tally& state = tally();
    std::lock_guard lock(state.mutex);
    --state.adaptivePools;
    update();
}

void ComputeThreadBudget::update()
{
    // Called with the tally locked.
    const Tally& state = tally();
    const int left = processorCount() - state.claimed;
    // Example: 8 processors, 2 claimed and 2 pools give each pool 3 threads; with no pool
    // registered the divisor is 1.
    const int count = std::max(1, left / std::max(1, state.adaptivePools));
    if (s_adaptivePoolThreadCount.exchange(count, std::memory_order_relaxed) != count) {
        s_changes.fetch_add(1, std::memory_order_release);
        s_changes.notify_all();
    }
}

void ComputeThreadBudget::wakeWaiters()
{
    s_changes.fetch_add(1, std::memory_order_release);
    s_changes.notify_all();
}

int ComputeThreadBudget::claimedCount()
{
    Tally& state = tally();
    std::lock_guard lock(state.mutex);
    return state.claimed;
}

} // namespace vellumark
