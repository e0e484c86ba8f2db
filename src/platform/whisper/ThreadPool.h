#pragma once

// A small fork-join pool for the data-parallel parts of the engine (rows of
// a matrix product, heads of an attention, rows of a norm). The calling
// thread takes part in the work; workers spin briefly between jobs so that
// the many short jobs of a decoding step do not pay for a sleep and wake-up.
// A job ends when its tasks are done and the workers that joined it have
// left: a worker that is asleep or not scheduled never holds the caller up.

#include <atomic>
#include <cstddef>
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

    // Calls body(begin, end) on chunks of [0, count) of at least `minimumChunk` items.
    template <class Body>
    void parallelFor(size_t count, size_t minimumChunk, Body&& body)
    {
        if (count == 0) return;
        const size_t threads = static_cast<size_t>(threadCount());
        size_t chunk = (count + threads * 4 - 1) / (threads * 4);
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

private:
    void workerLoop();
    void work();

    std::vector<std::thread> workers_;
    std::atomic<unsigned> generation_{0};
    std::atomic<size_t> nextTask_{0};
    std::atomic<int> activeWorkers_{0};
    std::atomic<bool> open_{false};
    std::atomic<bool> stopping_{false};
    size_t taskCount_ = 0;
    void (*task_)(void*, size_t) = nullptr;
    void* context_ = nullptr;
};

}  // namespace vellumark::whisper
