#include "ThreadPool.h"

#include "platform/threads/ThreadPriority.h"

#include <chrono>
#include <climits>
#include <ctime>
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

// Processor time of the calling thread: waiting is counted as the processor
// time it burns, not as the time that passes (a thread that is preempted or
// has yielded while it waits costs nothing).
int64_t threadCpuNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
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

}  // namespace

ThreadPool::ThreadPool(int threadCount)
{
    for (int i = 1; i < threadCount; ++i) {
        workers_.emplace_back([this] { workerLoop(); });
    }
}

ThreadPool::~ThreadPool()
{
    stopping_.store(true);
    generation_.fetch_add(1);
    wakeAll(generation_);
    for (auto& worker : workers_) {
        worker.join();
    }
}

void ThreadPool::work()
{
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
    // No worker is inside a job here, so the fields can be written; a worker
    // reads them only after it has seen the job open.
    task_ = task;
    context_ = context;
    taskCount_ = taskCount;
    nextTask_.store(0);
    open_.store(true);
    generation_.fetch_add(1);
    // A worker counts itself among the sleepers before it checks the
    // generation one last time, and this reads the sleepers after the new
    // generation is out: either it sees the job or it is woken.
    if (sleepers_.load() != 0) wakeAll(generation_);
    jobCount_.fetch_add(1, std::memory_order_relaxed);
    work();
    // Every task is claimed; close the job and wait for those still running one.
    open_.store(false);
    if (activeWorkers_.load() != 0) {
        const int64_t cpuStart = threadCpuNanoseconds();
        int spins = 0;
        while (activeWorkers_.load() != 0) {
            // A worker still running a task may have been preempted: after a
            // short spin, give the processor up so that it can finish.
            if (++spins < 64) {
                VELLUMARK_WHISPER_PAUSE();
            } else {
                std::this_thread::yield();
            }
        }
        waitingNanoseconds_.fetch_add(static_cast<uint64_t>(threadCpuNanoseconds() - cpuStart), std::memory_order_relaxed);
    }
}

void ThreadPool::workerLoop()
{
    // A worker that is not scheduled holds no job up (the caller takes its
    // tasks), so workers can yield to the application's interactive threads.
    ThreadPriority::moveCurrentThreadToBackground();
    // Start from the generation the pool was made with, not the current one:
    // a job may already have been started before this thread got here.
    unsigned seen = 0;
    while (true) {
        // Spin for a short while, then sleep until the next job.
        if (generation_.load(std::memory_order_acquire) == seen) {
            const int64_t cpuStart = threadCpuNanoseconds();
            const int64_t start = nanosecondsNow();
            int64_t now = start;
            int spins = 0;
            while (generation_.load(std::memory_order_acquire) == seen && now - start < spinNanoseconds) {
                // Pause first; then yield, so that on a busy machine the
                // threads still running a task (ours or not) get the processor.
                if (++spins < 64) {
                    VELLUMARK_WHISPER_PAUSE();
                } else {
                    std::this_thread::yield();
                }
                if (spins % 16 == 0) now = nanosecondsNow();
            }
            waitingNanoseconds_.fetch_add(static_cast<uint64_t>(threadCpuNanoseconds() - cpuStart), std::memory_order_relaxed);
            sleepers_.fetch_add(1);
            while (generation_.load() == seen) sleepWhileEqual(generation_, seen);
            sleepers_.fetch_sub(1);
        }
        seen = generation_.load();
        if (stopping_.load()) {
            return;
        }
        activeWorkers_.fetch_add(1);
        if (open_.load()) {
            work();
        }
        activeWorkers_.fetch_sub(1);
    }
}

}  // namespace vellumark::whisper
