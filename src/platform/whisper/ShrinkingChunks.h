#pragma once

#include <atomic>
#include <cstddef>

namespace vellumark::whisper {

// Hands out [0, count) in chunks, each a share of what is left (1/(2 x
// threads)) and never below a minimum: large chunks first, so that few claims
// are made, and small ones at the end, so that the threads finish close
// together. Any thread may claim; each index is handed out once.
class ShrinkingChunks {
public:
    ShrinkingChunks(size_t count, size_t minimumChunk, int threads)
        : count_(count), minimumChunk_(minimumChunk == 0 ? 1 : minimumChunk), divisor_(2 * static_cast<size_t>(threads < 1 ? 1 : threads))
    {
    }

    // The next chunk, or false when none is left.
    bool claim(size_t& begin, size_t& end)
    {
        begin = next_.load(std::memory_order_relaxed);
        do {
            if (begin >= count_) return false;
            const size_t share = (count_ - begin) / divisor_;
            end = begin + (share > minimumChunk_ ? share : minimumChunk_);
            if (end > count_) end = count_;
        } while (!next_.compare_exchange_weak(begin, end, std::memory_order_relaxed));
        return true;
    }

private:
    size_t count_;
    size_t minimumChunk_;
    size_t divisor_;
    // On a line of its own: every claim takes it from the other threads.
    alignas(64) std::atomic<size_t> next_{0};
};

}  // namespace vellumark::whisper
