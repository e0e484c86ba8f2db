#pragma once

// A small fork-join pool for the data-parallel parts of the engine (rows of
// a matrix product, heads of an attention, rows of a norm). The calling
// thread takes part in the work. Between jobs a worker spins for a short
// while (the next decoding step follows within microseconds, once a token is
// chosen, and a sleep and wake-up would cost more than that), then sleeps until the
// next job, so an idle pool costs no CPU. A job ends when its tasks are done
// and the workers that joined it have left: a worker that is asleep or not
// scheduled never holds the caller up.
//
// A job may also be a sequence of phases (runPhases) that the threads pass
// through together, so that a decoding step is handed to the workers once.
//
// A thread waiting inside a job (for the next phase, for the rows a task
// reads, the caller for workers still running a task) spins for a few tens
// of microseconds, then sleeps in short steps: on a busy machine, a thread it
// waits for may have been preempted, and a waiting thread that gave its
// processor up by yielding would spend its own share and then wait a whole
// time slice for it.
//
// The pool counts the time its threads spend waiting while they hold a
// processor: workers spinning for the next job, the caller spinning for
// workers still running a task, and threads spinning inside a job for the
// next phase or for the rows a task reads. It reads a cheap wall clock for
// that: the processor-time clock of a thread is a system call on some
// machines (a microsecond or more in a virtual machine), too slow for the
// path from a spin to the next job.
//
// Workers run at the level of background work (ThreadPriority); the
// calling thread keeps its own.
//
// The pool adapts to the processors other work of the process has claimed
// (ComputeThreadBudget): a worker whose number is not below the count it
// leaves the pool sits out jobs until that count rises; the caller always
// takes part.

#include "ShrinkingChunks.h"

#include "platform/threads/ComputeThreadBudget.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vellumark::whisper {

class ThreadPool {
public:
    explicit ThreadPool(int threadCount);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threadCount() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls task(context, index) for every index in [0, taskCount), spread over the threads.
    void run(size_t taskCount, void (*task)(void*, size_t), void* context);
    // Calls task(context, thread) once on the caller (thread 0) and once on
    // every worker that joins the job while it is open (its own number); a
    // task shares out the work itself, so no thread is waited for.
    void runOnJoiningThreads(void (*task)(void*, size_t), void* context);

    // One step of a sequence run as a single job (runPhases): first rows,
    // handed out in shrinking chunks, then tasks, one at a time, to the threads
    // that find no rows left (a task may wait for rows of its own phase, which
    // threads that are running are writing). A phase starts once the one
    // before it is done; `prepare`, when set, runs first, on the thread that
    // finished the phase before it (on the caller for the first). When
    // `prefetch` is set, a thread that has to wait for the phase claims its
    // first chunk of rows meanwhile and has it read what those rows need of
    // memory (the weights), so the wait goes to reads the phase makes anyway.
    struct Phase {
        void* context = nullptr;
        void (*prepare)(void* context) = nullptr;
        size_t rowCount = 0;
        size_t minimumChunk = 1;
        void (*rows)(void* context, size_t begin, size_t end) = nullptr;
        // Reads ahead what rows [begin, end) need of memory.
        void (*prefetch)(void* context, size_t begin, size_t end) = nullptr;
        size_t taskCount = 0;
        void (*task)(void* context, size_t thread, size_t index) = nullptr;
    };
    // Runs `phases` in order in one job: the threads pass from a phase to the
    // next without the job being handed out again, and a thread that finds a
    // phase's work all taken waits for the next phase.
    void runPhases(const Phase* phases, size_t phaseCount);
    // Waits (counted as waiting of `thread`) until `value` holds at least `target`.
    void waitUntilAtLeast(size_t thread, const std::atomic<size_t>& value, size_t target);

    // How parallelFor cuts its range.
    enum class Chunks {
        // Eight chunks a thread, all of one size.
        Equal,
        // Chunks handed out by ShrinkingChunks.
        Shrinking,
    };

    // Calls body(begin, end) on chunks of [0, count) of at least `minimumChunk` items.
    template <class Body>
    void parallelFor(size_t count, size_t minimumChunk, Body&& body, Chunks chunks = Chunks::Equal)
    {
        if (count == 0) return;
        const size_t threads = static_cast<size_t>(threadCount());
        if (minimumChunk == 0) minimumChunk = 1;
        if (chunks == Chunks::Shrinking) {
            if (threads == 1 || count <= minimumChunk) {
                body(size_t{0}, count);
                return;
            }
            struct Context {
                Body* body;
                ShrinkingChunks chunks;
            } context{&body, ShrinkingChunks(count, minimumChunk, threadCount())};
            // Every thread that joins claims chunks until none is left.
            runOnJoiningThreads(
                [](void* raw, size_t) {
                    auto* c = static_cast<Context*>(raw);
                    size_t begin, end;
                    while (c->chunks.claim(begin, end)) (*c->body)(begin, end);
                },
                &context);
            return;
        }
        size_t chunk = (count + threads * 8 - 1) / (threads * 8);
        if (chunk < minimumChunk) chunk = minimumChunk;
        const size_t chunkCount = (count + chunk - 1) / chunk;
        struct Context {
            Body* body;
            size_t count;
            size_t chunk;
        } context{&body, count, chunk};
        run(chunkCount,
            [](void* raw, size_t index) {
                auto* c = static_cast<Context*>(raw);
                const size_t begin = index * c->chunk;
                const size_t end = begin + c->chunk < c->count ? begin + c->chunk : c->count;
                (*c->body)(begin, end);
            },
            &context);
    }

    // Time, in nanoseconds, all threads of the pool have spent waiting
    // (workers spinning for a job, the caller spinning for a job's last
    // tasks, threads spinning for a phase or for rows inside a job) since it
    // was made: the time they held a processor without work. Sleeping is not
    // counted.
    uint64_t waitingNanoseconds() const;
    // Jobs handed to the workers since the pool was made.
    uint64_t jobCount() const { return jobCount_.load(std::memory_order_relaxed); }

    // How long a worker spins for the next job before it sleeps. A
    // transcription hands out about a thousand jobs for 90 s of speech, so on
    // a busy machine this spin costs its share well under a tenth of a
    // second.
    static constexpr int64_t spinNanoseconds = 10'000;

private:
    void start(size_t taskCount, void (*task)(void*, size_t), void* context, bool onJoiningThreads);
    void finish();
    void workerLoop(size_t index);
    // Waits while the processor budget leaves the pool no more threads than
    // `index`, or until the pool stops.
    void sitOut(size_t index);
    void work(size_t thread);
    void addWaiting(size_t thread, int64_t nanoseconds);
    void runPhasesOn(size_t thread);
    void advancePhases(size_t next);

    // One a thread, each on a cache line of its own and written by its
    // thread alone: whether the worker is inside a job, and the time the
    // thread spent waiting. The caller's comes first.
    struct alignas(64) ThreadSlot {
        std::atomic<bool> working{false};
        std::atomic<uint64_t> waitingNanoseconds{0};
    };

    // Where each phase of runPhases stands.
    struct PhaseState {
        std::optional<ShrinkingChunks> chunks;
        alignas(64) std::atomic<size_t> nextTask{0};
        alignas(64) std::atomic<size_t> done{0};
        alignas(64) std::atomic<bool> ready{false};
    };

    ComputeThreadBudget::AdaptivePool budget_;
    std::vector<std::thread> workers_;
    const Phase* phases_ = nullptr;
    size_t phaseCount_ = 0;
    std::unique_ptr<PhaseState[]> phaseStates_;
    size_t phaseStateCapacity_ = 0;
    std::unique_ptr<ThreadSlot[]> slots_;
    // The job: written by the caller before it opens the job, read by the
    // workers that join it.
    size_t taskCount_ = 0;
    void (*task_)(void*, size_t) = nullptr;
    void* context_ = nullptr;
    bool onJoiningThreads_ = false;
    std::atomic<bool> open_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> jobCount_{0};
    // Each on a cache line of its own: workers spin reading the generation
    // while tasks are claimed; on one line, every claim would take the line
    // away from the spinning readers.
    alignas(64) std::atomic<unsigned> generation_{0};
    alignas(64) std::atomic<size_t> nextTask_{0};
    alignas(64) std::atomic<int> sleepers_{0};
};

}  // namespace vellumark::whisper
