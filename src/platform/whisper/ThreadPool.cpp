#include "ThreadPool.h"

#include "platform/threads/ThreadPriority.h"

#include <chrono>
#include <climits>
#include <thread>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUMARK_WHISPER_PAUSE() _mm_pause()
#else
#define VELLUMARK_WHISPER_PAUSE() std::this_thread::yield()
#endif

namespace vellumark::whisper {

namespace {

int64_t nanosecondsNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sleeps while `word` holds `expected`, or returns at once when it does not.
// On Linux a bare futex: the waits of the standard library first spin and
// yield on their own, processor time the pool would neither want nor count.
void sleepWhileEqual(std::atomic<unsigned>& word, unsigned expected)
{
#ifdef __linux__
    static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned) && std::atomic<unsigned>::is_always_lock_free);
    syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
#else
    word.wait(expected, std::memory_order_acquire);
#endif
}

void wakeAll(std::atomic<unsigned>& word)
{
#ifdef __linux__
    syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

// A thread waiting inside a job (for a phase, for rows, the caller for the
// workers still running a task) first spins, then sleeps in short steps
// until the wait is over. The threads it waits for are running but may have
// been preempted; on a busy machine, sleeping is what lets them go on
// without the wait costing its own turn: a thread that yields instead hands
// its processor to whatever else runs there for a whole time slice, and the
// processor time it spends spinning counts against its share, so that once
// it is needed it waits behind the others. Measured with one busy thread of
// another program on every processor (busy_machine_benchmark), waiting
// threads that yielded made a transcription take 10 times as long as on the
// machine alone, sleeping ones 2.2 to 2.9 times (a fair share being about
// 2). A spin four times as long, sleeps of 5 µs, or waking sleepers as soon
// as a phase opens made no difference beyond the noise of a shared machine.
constexpr int waitSpinPauses = 4096;
constexpr std::chrono::microseconds waitSleep{20};

// Waits until `holds()` is true and returns the nanoseconds it spun (0 when
// it held at once); the sleeping is not counted.
template <class Condition>
int64_t waitUntil(Condition holds)
{
    if (holds()) return 0;
    const int64_t start = nanosecondsNow();
    for (int spins = 0; spins < waitSpinPauses; ++spins) {
        VELLUMARK_WHISPER_PAUSE();
        if (holds()) return nanosecondsNow() - start;
    }
    const int64_t spun = nanosecondsNow() - start;
    while (!holds()) std::this_thread::sleep_for(waitSleep);
    return spun;
}

}  // namespace

ThreadPool::ThreadPool(int threadCount)
    : slots_(std::make_unique<ThreadSlot[]>(static_cast<size_t>(threadCount < 1 ? 1 : threadCount)))
{
    for (int i = 1; i < threadCount; ++i) {
        workers_.emplace_back([this, i] { workerLoop(static_cast<size_t>(i)); });
    }
}

ThreadPool::~ThreadPool()
{
    stopping_.store(true);
    generation_.fetch_add(1);
    wakeAll(generation_);
    ComputeThreadBudget::wakeWaiters();
    for (auto& worker : workers_) {
        worker.join();
    }
}

uint64_t ThreadPool::waitingNanoseconds() const
{
    uint64_t total = 0;
    for (size_t i = 0; i <= workers_.size(); ++i) total += slots_[i].waitingNanoseconds.load(std::memory_order_relaxed);
    return total;
}

void ThreadPool::addWaiting(size_t thread, int64_t nanoseconds)
{
    if (nanoseconds <= 0) return;
    std::atomic<uint64_t>& counter = slots_[thread].waitingNanoseconds;
    counter.store(counter.load(std::memory_order_relaxed) + static_cast<uint64_t>(nanoseconds), std::memory_order_relaxed);
}

void ThreadPool::work(size_t thread)
{
    if (onJoiningThreads_) {
        task_(context_, thread);
        return;
    }
    while (true) {
        const size_t index = nextTask_.fetch_add(1, std::memory_order_relaxed);
        if (index >= taskCount_) {
            return;
        }
        task_(context_, index);
    }
}

void ThreadPool::run(size_t taskCount, void (*task)(void*, size_t), void* context)
{
    if (taskCount == 0) return;
    if (workers_.empty() || taskCount == 1) {
        for (size_t i = 0; i < taskCount; ++i) {
            task(context, i);
        }
        return;
    }
    start(taskCount, task, context, false);
    work(0);
    finish();
}

void ThreadPool::runOnJoiningThreads(void (*task)(void*, size_t), void* context)
{
    if (workers_.empty()) {
        task(context, 0);
        return;
    }
    start(0, task, context, true);
    work(0);
    finish();
}

void ThreadPool::runPhases(const Phase* phases, size_t phaseCount)
{
    if (phaseCount == 0) return;
    if (phaseStateCapacity_ < phaseCount) {
        phaseStates_ = std::make_unique<PhaseState[]>(phaseCount);
        phaseStateCapacity_ = phaseCount;
    }
    for (size_t p = 0; p < phaseCount; ++p) {
        PhaseState& state = phaseStates_[p];
        state.nextTask.store(0, std::memory_order_relaxed);
        state.done.store(0, std::memory_order_relaxed);
        state.ready.store(false, std::memory_order_relaxed);
    }
    phases_ = phases;
    phaseCount_ = phaseCount;
    phaseStates_[0].chunks.emplace(phases[0].rowCount, phases[0].minimumChunk, threadCount());
    advancePhases(0);
    runOnJoiningThreads([](void* raw, size_t thread) { static_cast<ThreadPool*>(raw)->runPhasesOn(thread); }, this);
    phases_ = nullptr;
    phaseCount_ = 0;
}

void ThreadPool::advancePhases(size_t next)
{
    // Prepares and opens phases from `next` on; a phase with no work is done
    // as soon as it is open, so the one after it opens too. The chunks of the
    // phase after an open one are laid out before it opens: a thread that
    // runs out of work there claims from them while it waits.
    for (; next < phaseCount_; ++next) {
        const Phase& phase = phases_[next];
        if (next + 1 < phaseCount_) {
            const Phase& after = phases_[next + 1];
            phaseStates_[next + 1].chunks.emplace(after.rowCount, after.minimumChunk, threadCount());
        }
        if (phase.prepare != nullptr) phase.prepare(phase.context);
        phaseStates_[next].ready.store(true, std::memory_order_release);
        if (phase.rowCount + phase.taskCount != 0) return;
    }
}

void ThreadPool::runPhasesOn(size_t thread)
{
    for (size_t p = 0; p < phaseCount_; ++p) {
        const Phase& phase = phases_[p];
        PhaseState& state = phaseStates_[p];
        size_t finished = 0;
        size_t begin, end;
        bool claimedEarly = false;
        if (!state.ready.load(std::memory_order_acquire)) {
            if (phase.prefetch != nullptr && state.chunks->claim(begin, end)) {
                claimedEarly = true;
                phase.prefetch(phase.context, begin, end);
            }
            addWaiting(thread, waitUntil([&state] { return state.ready.load(std::memory_order_acquire); }));
        }
        if (claimedEarly) {
            phase.rows(phase.context, begin, end);
            finished += end - begin;
        }
        while (state.chunks->claim(begin, end)) {
            phase.rows(phase.context, begin, end);
            finished += end - begin;
        }
        while (true) {
            const size_t index = state.nextTask.fetch_add(1, std::memory_order_relaxed);
            if (index >= phase.taskCount) break;
            phase.task(phase.context, thread, index);
            ++finished;
        }
        // The thread that finishes a phase's last work opens the next phase.
        if (finished != 0 && state.done.fetch_add(finished, std::memory_order_acq_rel) + finished == phase.rowCount + phase.taskCount) {
            advancePhases(p + 1);
        }
    }
}

void ThreadPool::waitUntilAtLeast(size_t thread, const std::atomic<size_t>& value, size_t target)
{
    addWaiting(thread, waitUntil([&value, target] { return value.load(std::memory_order_acquire) >= target; }));
}

void ThreadPool::start(size_t taskCount, void (*task)(void*, size_t), void* context, bool onJoiningThreads)
{
    // No worker is inside a job here, so the fields can be written; a worker
    // reads them only after it has seen the job open.
    task_ = task;
    context_ = context;
    taskCount_ = taskCount;
    onJoiningThreads_ = onJoiningThreads;
    nextTask_.store(0, std::memory_order_relaxed);
    open_.store(true, std::memory_order_release);
    generation_.fetch_add(1);
    // A worker counts itself among the sleepers before it checks the
    // generation one last time, and this reads the sleepers after the new
    // generation is out: either it sees the job or it is woken.
    if (sleepers_.load() != 0) wakeAll(generation_);
    jobCount_.store(jobCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void ThreadPool::finish()
{
    // The caller's share is done: close the job and wait for the workers
    // still inside it. A worker marks itself working before it looks at the
    // job and this looks at the marks after closing it, so a worker either
    // is waited for or finds the job closed.
    open_.store(false);
    for (size_t i = 1; i <= workers_.size(); ++i) {
        const std::atomic<bool>& working = slots_[i].working;
        addWaiting(0, waitUntil([&working] { return !working.load(); }));
    }
}

void ThreadPool::workerLoop(size_t index)
{
    // Workers run at the level of the process's background work, which
    // competes with other programs at a normal thread's share.
    ThreadPriority::moveCurrentThreadToBackground();
    std::atomic<bool>& working = slots_[index].working;
    // Start from the generation the pool was made with, not the current one:
    // a job may already have been started before this thread got here.
    unsigned seen = 0;
    while (true) {
        if (generation_.load(std::memory_order_acquire) == seen) {
            // Spin for a short while: the jobs of a decoding step follow each
            // other within microseconds. Nothing but pauses and a cheap clock
            // read every few of them, so that a spinning worker joins the
            // next job within a pause or two.
            const int64_t start = nanosecondsNow();
            int64_t now = start;
            int spins = 0;
            while (generation_.load(std::memory_order_acquire) == seen && now - start < spinNanoseconds) {
                VELLUMARK_WHISPER_PAUSE();
                if (++spins % 16 == 0) now = nanosecondsNow();
            }
            addWaiting(index, nanosecondsNow() - start);
            if (generation_.load() == seen) {
                // No job came: sleep until one does.
                sleepers_.fetch_add(1);
                while (generation_.load() == seen) sleepWhileEqual(generation_, seen);
                sleepers_.fetch_sub(1);
            }
        }
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load()) {
            return;
        }
        if (index >= static_cast<size_t>(ComputeThreadBudget::adaptivePoolThreadCount())) {
            // Other work holds the processors this thread would use.
            sitOut(index);
            continue;
        }
        working.store(true);
        if (open_.load()) {
            work(index);
        }
        working.store(false, std::memory_order_release);
    }
}

void ThreadPool::sitOut(size_t index)
{
    const std::atomic<unsigned>& changes = ComputeThreadBudget::changes();
    while (true) {
        // The count is read after the word it changes with, so a change in
        // between ends the wait at once.
        const unsigned seen = changes.load(std::memory_order_acquire);
        if (stopping_.load() || index < static_cast<size_t>(ComputeThreadBudget::adaptivePoolThreadCount())) return;
        changes.wait(seen, std::memory_order_acquire);
    }
}

}  // namespace vellumark::whisper
