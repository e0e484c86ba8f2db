#pragma once

// The processors this process may run on, shared out among the threads of
// its long background work (the recognizer's pool, the capture's decoding,
// scan and text detection, audio extraction), so that together they do not
// outnumber the processors: with more of them than processors, our own work
// queues behind itself and the GUI thread waits behind all of it.
//
// Two kinds of work draw on it:
// - Work of a fixed shape claims processors for its threads while it runs
//   (Claim): a decoder, a text detection, an extraction. A claim never waits:
//   it gets what is left after the other claims and after one processor for
//   each adaptive pool's calling thread, and at least one, so work never
//   stalls for want of a processor (on a machine with fewer processors than
//   the work has threads, they do outnumber them).
// - An adaptive pool (the recognizer's) keeps as many of its threads at work
//   as the claims leave, its calling thread always; the others sit out its
//   jobs until claims end. Its threads join or leave at their next job.
//
// Plain C++: the engine uses it too.

#include <atomic>

namespace vellumark {

class ComputeThreadBudget
{
public:
    // The processors the process may run on now (its affinity), at least
    // one.
    static int processorCount();

    // Processors held for the threads of one piece of work for as long as it
    // lives, on the thread that made it. A video decoder opened on that
    // thread decodes on as many threads as the claim holds.
    class Claim
    {
    public:
        explicit Claim(int wanted);
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        int threadCount() const { return m_threadCount; }

    private:
        int m_threadCount;
        int m_enclosingThreadCount;
    };

    // The threads the innermost claim on the calling thread holds; 0 when
    // it holds none.
    static int currentClaimThreadCount();

    // An adaptive pool, registered for as long as it lives.
    class AdaptivePool
    {
    public:
        AdaptivePool();
        ~AdaptivePool();
        AdaptivePool(const AdaptivePool&) = delete;
        AdaptivePool& operator=(const AdaptivePool&) = delete;
    };

    // How many of its threads (its calling thread counted) each adaptive pool
    // keeps at work: the processors the claims leave, shared out evenly among
    // the pools, at least one.
    static int adaptivePoolThreadCount()
    {
        return s_adaptivePoolThreadCount.load(std::memory_order_relaxed);
    }
    // Changes whenever that count changes, and on wakeWaiters(): a thread
    // sitting out waits on it (std::atomic::wait).
    static const std::atomic<unsigned>& changes() { return s_changes; }
    // Wakes every thread waiting on changes() (a pool that is closing).
    static void wakeWaiters();

    // Processors held by claims.
    static int claimedCount();

private:
    static void update();

    static std::atomic<int> s_adaptivePoolThreadCount;
    static std::atomic<unsigned> s_changes;
};

} // namespace vellumark
