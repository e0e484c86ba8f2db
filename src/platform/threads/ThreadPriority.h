#pragma once

// Long background work (speech recognition, video decoding, text detection)
// runs below the application's interactive threads, so the window keeps
// drawing and answering while every core is busy. Nice values are per thread
// on Linux and a new thread starts with its maker's, so threads that a
// background thread starts (a decoder's own threads, for one) follow it.
// Plain C++: the engine uses it too.

namespace vellumark {

class ThreadPriority
{
public:
    // How much nicer than the process's main thread background threads run.
    static constexpr int backgroundNiceIncrement = 10;

    // Moves the calling thread to the background level: the main thread's
    // nice value plus the increment, at most 19. Calling it again changes
    // nothing, so a task of a pool kept for background work may call it
    // every time it starts. Returns false when the system refused.
    static bool moveCurrentThreadToBackground();

    // The calling thread's nice value.
    static int currentThreadNiceValue();
};

} // namespace vellumark
