// The engine's fork-join pool: every task of every job runs exactly once,
// and an idle pool sleeps instead of spinning.

#include "platform/threads/ComputeThreadBudget.h"
#include "platform/threads/ThreadPriority.h"
#include "platform/whisper/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>


using namespace vellumark::whisper;

namespace {

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

TEST(ThreadPool, RunsEveryTaskOnceAndSleepsWhenIdle)
{
    ThreadPool pool(4);
    // Jobs of every size, back to back and after pauses long enough for the
    // workers to have gone to sleep.
    for (size_t taskCount : {1, 2, 3, 4, 5, 17, 64, 1000}) {
        for (int pause : {0, 1}) {
            if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::vector<std::atomic<int>> runs(taskCount);
            pool.run(taskCount, [](void* context, size_t index) { (*static_cast<std::vector<std::atomic<int>>*>(context))[index]++; },
                     &runs);
            for (size_t i = 0; i < taskCount; ++i) ASSERT_EQ(runs[i].load(), 1) << taskCount << " tasks, task " << i;
        }
    }
    // Both ways of cutting a range cover every item once, in chunks of at
    // least the minimum (the last one may be shorter).
    for (ThreadPool::Chunks chunks : {ThreadPool::Chunks::Equal, ThreadPool::Chunks::Shrinking}) {
        for (size_t count : {1, 6, 7, 8, 1001, 100000}) {
            std::vector<std::atomic<int>> covered(count);
            std::atomic<int> shortChunks{0};
            pool.parallelFor(
                count, 7,
                [&](size_t begin, size_t end) {
                    if (end - begin < 7 && end != count) shortChunks++;
                    for (size_t i = begin; i < end; ++i) covered[i]++;
                },
                chunks);
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(covered[i].load(), 1) << count << " items, item " << i;
            EXPECT_EQ(shortChunks.load(), 0) << count << " items";
        }
    }
    EXPECT_GT(pool.jobCount(), 0u);

    // Claimed one after another, the chunks follow each other, shrink to the
    // minimum and no further, whatever the number of threads they are cut for.
    for (int threads : {1, 3, 8, 64}) {
        for (size_t count : {0, 1, 63, 2304, 51865}) {
            for (size_t minimum : {1, 43}) {
                ShrinkingChunks chunks(count, minimum, threads);
                size_t begin = 0, end = 0, covered = 0, previousSize = SIZE_MAX - 1;
                while (chunks.claim(begin, end)) {
                    ASSERT_EQ(begin, covered) << threads << " threads, " << count << " items";
                    ASSERT_GT(end, begin);
                    const size_t size = end - begin;
                    if (end != count) {
                        EXPECT_GE(size, minimum);
                        EXPECT_LE(size, previousSize + 1);  // shares are rounded down
                        EXPECT_LE(size, std::max(minimum, (count - begin) / (2 * static_cast<size_t>(threads)) + 1));
                    }
                    previousSize = size;
                    covered = end;
                }
                EXPECT_EQ(covered, count) << threads << " threads, " << count << " items";
            }
        }
    }

    // Idle: three spinning workers would burn about 0.6 s of CPU in every
    // 0.2 s; sleeping ones next to nothing (a loaded machine adds some
    // wake-ups). The process's CPU time also counts other libraries' threads:
    // OpenBLAS spins its own for a while after the process starts, so the
    // window is taken again until they have gone quiet too.
    double idleSeconds = 1.0;
    for (int window = 0; window < 15 && idleSeconds >= 0.15; ++window) {
        const double cpuBefore = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        idleSeconds = processCpuSeconds() - cpuBefore;
    }
    EXPECT_LT(idleSeconds, 0.15);
}

// Workers run as normal threads at the main thread's nice value, a normal
// thread's share against other programs; the caller, which takes part in
// every job, keeps its own level.
TEST(ThreadPool, WorkersRunAtTheLevelOfTheMainThread)
{
    using vellumark::ThreadPriority;
    const int callerNice = ThreadPriority::currentThreadNiceValue();
    const ThreadPriority::SchedulingClass callerClass = ThreadPriority::currentThreadClass();
    ThreadPool pool(3);
    struct Seen {
        std::mutex mutex;
        std::map<std::thread::id, std::pair<int, ThreadPriority::SchedulingClass>> levelByThread;
    };
    Seen seen;
    // Tasks long enough that the workers wake up and join in.
    pool.run(
        64,
        [](void* context, size_t) {
            auto& record = *static_cast<Seen*>(context);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(record.mutex);
            record.levelByThread[std::this_thread::get_id()] = {ThreadPriority::currentThreadNiceValue(),
                                                                ThreadPriority::currentThreadClass()};
        },
        &seen);
    ASSERT_GT(seen.levelByThread.size(), 1u) << "no worker joined the job";
    for (const auto& [thread, level] : seen.levelByThread) {
        if (thread == std::this_thread::get_id()) {
            EXPECT_EQ(level, std::make_pair(callerNice, callerClass));
        } else {
            EXPECT_EQ(level, std::make_pair(callerNice, ThreadPriority::SchedulingClass::Normal));
        }
    }
    EXPECT_EQ(ThreadPriority::currentThreadNiceValue(), callerNice);
    EXPECT_EQ(ThreadPriority::currentThreadClass(), callerClass);
}

// While other work of the process holds processors, only as many threads of
// the pool as are left take part in its jobs, the caller always; the others
// join again once the processors are free.
TEST(ThreadPool, WorkersSitOutWhileOtherWorkHoldsTheProcessors)
{
    using vellumark::ComputeThreadBudget;
    const int processors = ComputeThreadBudget::processorCount();
    if (processors < 4) GTEST_SKIP() << "needs 4 processors, has " << processors;
    ThreadPool pool(4);
    struct Joined {
        std::mutex mutex;
        std::map<std::thread::id, int> tasksByThread;
        size_t awaited = 0;
        std::chrono::steady_clock::time_point deadline;
        size_t threadCount()
        {
            std::lock_guard lock(mutex);
            return tasksByThread.size();
        }
    };
    // Each task notes its thread, then waits until `awaited` threads have
    // joined or the deadline has passed, so that every thread allowed in has
    // the time to join.
    auto runJob = [&pool](Joined& joined) {
        pool.run(
            32,
            [](void* context, size_t) {
                auto& record = *static_cast<Joined*>(context);
                {
                    std::lock_guard lock(record.mutex);
                    record.tasksByThread[std::this_thread::get_id()]++;
                }
                while (record.threadCount() < record.awaited && std::chrono::steady_clock::now() < record.deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            &joined);
    };
    {
        // The claim leaves the pool two threads: the caller and one worker.
        const ComputeThreadBudget::Claim others(processors - 2);
        ASSERT_EQ(ComputeThreadBudget::adaptivePoolThreadCount(), 2);
        Joined joined;
        joined.awaited = 3;
        joined.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        runJob(joined);
        EXPECT_LE(joined.tasksByThread.size(), 2u);
        EXPECT_EQ(joined.tasksByThread.count(std::this_thread::get_id()), 1u) << "the caller always takes part";
    }
    Joined joined;
    joined.awaited = 4;
    joined.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    runJob(joined);
    EXPECT_EQ(joined.tasksByThread.size(), 4u) << "workers that sat out join again";
}

// Threads that wait long inside a job, here for a phase held up by one slow
// task, sleep after a short spin: threads that kept the processor (spinning,
// or yielding it only to take it back) would use up the share a busy
// machine gives the process.
TEST(ThreadPool, ThreadsWaitingLongInsideAJobSleep)
{
    ThreadPool pool(4);
    static constexpr auto slowTask = std::chrono::milliseconds(500);
    std::atomic<int> rowsRun{0};
    ThreadPool::Phase phases[2];
    phases[0].context = &rowsRun;
    phases[0].taskCount = 1;
    phases[0].task = [](void*, size_t, size_t) { std::this_thread::sleep_for(slowTask); };
    phases[1].context = &rowsRun;
    phases[1].rowCount = 64;
    phases[1].rows = [](void* context, size_t begin, size_t end) {
        *static_cast<std::atomic<int>*>(context) += static_cast<int>(end - begin);
    };
    // Once first, so that the workers are awake and join the measured job.
    pool.runPhases(phases, 2);
    ASSERT_EQ(rowsRun.load(), 64);
    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    pool.runPhases(phases, 2);
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    EXPECT_EQ(rowsRun.load(), 128);
    EXPECT_GE(waited, 0.5);
    // Three threads waited for half a second.
    EXPECT_LT(cpu, 0.25 * 3 * waited);
}

// A sequence of phases in one job: every row and task of every phase runs
// once; a phase is prepared once, after the last work of the phase before it
// and before any of its own (rows read ahead by a waiting thread excepted);
// phases without work pass on. Each sequence runs many times on a reused pool.
TEST(ThreadPool, PhasesRunInOrderEachAfterTheWorkOfTheOneBefore)
{
    struct Shape {
        size_t rowCount;
        size_t minimumChunk;
        size_t taskCount;
    };
    const std::vector<std::vector<Shape>> sequences = {
        {{1000, 7, 0}, {0, 1, 0}, {0, 1, 20}, {50, 50, 5}, {0, 1, 0}},
        {{0, 1, 0}, {3, 1, 0}, {4096, 64, 3}, {1, 1, 1}},
        {{64, 1, 8}},
    };
    struct Record;
    struct PhaseRecord {
        Record* record = nullptr;
        size_t index = 0;
        Shape shape{};
        std::unique_ptr<std::atomic<int>[]> rowRuns;
        std::unique_ptr<std::atomic<int>[]> taskRuns;
        std::atomic<int> preparations{0};
        std::atomic<bool> prepared{false};
        std::atomic<size_t> started{0};
        std::atomic<size_t> done{0};
    };
    struct Record {
        std::vector<std::unique_ptr<PhaseRecord>> phases;
        std::atomic<int> faults{0};
    };
    for (int threads : {1, 3, 8}) {
        ThreadPool pool(threads);
        for (size_t s = 0; s < sequences.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, sequence " << s);
            for (int repeat = 0; repeat < 20; ++repeat) {
                Record record;
                std::vector<ThreadPool::Phase> phases;
                for (const Shape& shape : sequences[s]) {
                    auto phase = std::make_unique<PhaseRecord>();
                    phase->record = &record;
                    phase->index = record.phases.size();
                    phase->shape = shape;
                    phase->rowRuns = std::make_unique<std::atomic<int>[]>(shape.rowCount);
                    phase->taskRuns = std::make_unique<std::atomic<int>[]>(shape.taskCount);
                    ThreadPool::Phase p;
                    p.context = phase.get();
                    p.prepare = [](void* raw) {
                        auto* x = static_cast<PhaseRecord*>(raw);
                        x->preparations.fetch_add(1);
                        if (x->started.load() != 0) x->record->faults.fetch_add(1);
                        if (x->index > 0) {
                            const PhaseRecord& before = *x->record->phases[x->index - 1];
                            if (before.done.load() != before.shape.rowCount + before.shape.taskCount) x->record->faults.fetch_add(1);
                        }
                        // Long enough for the other threads to be waiting for the phase.
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                        x->prepared.store(true);
                    };
                    p.rowCount = shape.rowCount;
                    p.minimumChunk = shape.minimumChunk;
                    p.rows = [](void* raw, size_t begin, size_t end) {
                        auto* x = static_cast<PhaseRecord*>(raw);
                        if (!x->prepared.load()) x->record->faults.fetch_add(1);
                        x->started.fetch_add(1);
                        for (size_t i = begin; i < end; ++i) x->rowRuns[i].fetch_add(1);
                        x->done.fetch_add(end - begin);
                    };
                    p.prefetch = [](void* raw, size_t begin, size_t end) {
                        auto* x = static_cast<PhaseRecord*>(raw);
                        if (begin >= end || end > x->shape.rowCount) x->record->faults.fetch_add(1);
                    };
                    p.taskCount = shape.taskCount;
                    p.task = [](void* raw, size_t, size_t index) {
                        auto* x = static_cast<PhaseRecord*>(raw);
                        if (!x->prepared.load()) x->record->faults.fetch_add(1);
                        x->started.fetch_add(1);
                        // Some tasks take long enough for other threads to wait for the next phase.
                        if (index % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
                        x->taskRuns[index].fetch_add(1);
                        x->done.fetch_add(1);
                    };
                    phases.push_back(p);
                    record.phases.push_back(std::move(phase));
                }
                pool.runPhases(phases.data(), phases.size());
                ASSERT_EQ(record.faults.load(), 0);
                for (const auto& phase : record.phases) {
                    ASSERT_EQ(phase->preparations.load(), 1) << "phase " << phase->index;
                    for (size_t i = 0; i < phase->shape.rowCount; ++i) ASSERT_EQ(phase->rowRuns[i].load(), 1) << "phase " << phase->index << " row " << i;
                    for (size_t i = 0; i < phase->shape.taskCount; ++i) ASSERT_EQ(phase->taskRuns[i].load(), 1) << "phase " << phase->index << " task " << i;
                }
            }
        }
    }
}
