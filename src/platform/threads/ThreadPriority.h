#pragma once

// Long background work (speech recognition, video decoding, text detection)
// runs as a normal thread of the process: in the normal class at the main
// thread's nice value. It competes with other programs at a normal thread's
// share. The window keeps drawing because the process's own compute threads
// do not outnumber the processors (ComputeThreadBudget): the GUI thread,
// when it wakes, finds at most one of them on a processor, and as a normal
// thread that has slept it is soon picked over it.
//
// Measured with one busy thread of another program on every processor
// (busy_machine_benchmark): with the workers ten nice steps down, a
// transcription took 9 to 72 times as long as on the machine alone; at a
// normal thread's share, 2.7 to 2.9 times on a quiet machine (about 2 would
// be an even split). Of the levels that keep the share, the normal class
// at the main thread's nice value kept the most processor time against the
// load (a median of 0.37 of it, against 0.31 in the batch class and 0.28
// two nice steps down): the engine's threads sleep while they wait for each
// other, and a batch thread that wakes does not take its processor back, it
// waits for the running thread's slice to end. The GUI thread's longest gap
// under that load showed no difference between them beyond what the rest of
// the machine made, and stayed at 1.5 to 2.1 timer periods of 10 ms on
// three quiet runs of four (8.5 on the fourth).
//
// Nice values and classes are per thread on Linux and a new thread starts
// with its maker's, so threads that a background thread starts (a decoder's
// own threads, for one) follow it. Plain C++: the engine uses it too.

namespace vellumark {

class ThreadPriority
{
public:
    enum class SchedulingClass {
        Normal,
        Batch,
    };

    // The class background threads run in.
    static constexpr SchedulingClass backgroundClass = SchedulingClass::Normal;
    // How much nicer than the process's main thread background threads run.
    static constexpr int backgroundNiceIncrement = 0;

    // Moves the calling thread to the background level: the background class
    // at the main thread's nice value plus the increment, at most 19. Calling
    // it again changes nothing, so a task of a pool kept for background work
    // may call it every time it starts. Returns false when the system refused.
    static bool moveCurrentThreadToBackground();

    // The calling thread's nice value.
    static int currentThreadNiceValue();
    // The calling thread's scheduling class (Normal for any class but batch).
    static SchedulingClass currentThreadClass();
};

} // namespace vellumark
