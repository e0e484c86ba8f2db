#pragma once

#include <atomic>
#include <mutex>

namespace vellumark {

// The instances the whole process shares (the library store, the downloader,
// the model manager, the settings store, ...) add, when they are made, a
// function that forgets them. The program itself never forgets them; the test
// harness calls resetAllForTesting() between test cases, so that every case
// meets fresh instances made against its own home folder and environment.
//
//     URLDownloadService& URLDownloadService::shared()
//     {
//         return SharedInstances::get<URLDownloadService>([] { return new URLDownloadService(...); });
//     }
class SharedInstances
{
public:
    using Reset = void (*)();

    SharedInstances() = delete;

    // Adds a reset to run at the next resetAllForTesting(); a reset already
    // waiting is not added twice. Thread-safe.
    static void add(Reset reset);

    // Tests only. Runs the waiting resets, the latest first, until none
    // waits (a reset may make and add another instance). GUI thread, with no
    // work of the old instances running.
    static void resetAllForTesting();

    // The one instance of T, made by `make` (returning a new T*) on the first
    // call and deleted by the next resetAllForTesting(). Thread-safe.
    // Every call site keeps an instance of its own.
    template<typename T, typename Make>
    static T& get(Make make)
    {
        static std::atomic<T*> instance{nullptr};
        static std::mutex creation;
        if (T* existing = instance.load(std::memory_order_acquire))
            return *existing;
        std::lock_guard lock(creation);
        if (!instance.load(std::memory_order_relaxed)) {
            instance.store(make(), std::memory_order_release);
            add([] { delete instance.exchange(nullptr); });
        }
        return *instance.load(std::memory_order_relaxed);
    }
};

} // namespace vellumark
