#pragma once

#include <QThreadPool>

namespace vellumark {

// The threads of the program's own background work: reading and decoding a
// lecture's files, recognition, extraction, export writing.
//
// Qt's painter splits a large fill into stripes on the application-wide
// pool and waits on the GUI thread until they are drawn. Work that holds a
// thread of that pool for long (a recognition, a read that waits for
// another) would make every repaint wait behind it; with as many threads as
// processors (two on a small machine) the window froze. Our work therefore
// never runs there. Compute-heavy work limits itself through
// ComputeThreadBudget; most of these threads wait for files, processes or
// other work, so the pool allows more of them than there are processors.
class BackgroundWorkPool
{
public:
    static QThreadPool& shared();

    // The most threads the pool runs at once.
    static int maximumThreadCount();

    // Frees the value on one of the threads: a lecture's pictures (a
    // gigabyte for 120 of 1920 × 1080) hold a thread for a while as they go.
    // Parts of it held elsewhere stay there.
    template<typename Value>
    static void release(Value value)
    {
        shared().start([held = std::move(value)]() mutable { Value gone = std::move(held); });
    }
};

} // namespace vellumark
