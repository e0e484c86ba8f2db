#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>

namespace vellumark::whisper {

// Hands out [0, count) in chunks, each a share of what is left (1/(2 x
// threads)) and never below a minimum: large chunks first, so that few claims
// are made, and small ones at the end, so that the threads finish close
// together. Any thread may claim; each index is handed out once.
//
// A claim takes a ticket, and the ticket alone says where its chunk lies, so
// threads that claim at the same moment (every thread at the start of a job)
// each make one increment of the shared counter instead of retrying a
// compare-and-swap that the others keep failing.
class ShrinkingChunks {
public:
    ShrinkingChunks(size_t count, size_t minimumChunk, int threads)
        : count_(count), minimumChunk_(minimumChunk == 0 ? 1 : minimumChunk)
    {
        // Ticket k's chunk begins where count x keep^k indices are left.
        keep_ = 1.0 - 1.0 / (2.0 * static_cast<double>(threads < 1 ? 1 : threads));
        const double first = static_cast<double>(count_) * (1.0 - keep_);
        // The shares shrink below the minimum from ticket `shrinkingTickets_` on;
        // chunks of the minimum follow from `fixedStart_`.
        if (first < static_cast<double>(minimumChunk_)) {
            shrinkingTickets_ = 0;
        } else {
            shrinkingTickets_ = static_cast<size_t>(std::ceil(std::log(static_cast<double>(minimumChunk_) / first) / std::log(keep_)));
        }
        fixedStart_ = beginOfShrinking(shrinkingTickets_);
    }

    // The next chunk, or false when none is left.
    bool claim(size_t& begin, size_t& end)
    {
        while (true) {
            const size_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
            if (ticket < shrinkingTickets_) {
                begin = beginOfShrinking(ticket);
                end = beginOfShrinking(ticket + 1);
            } else {
                const size_t fixed = ticket - shrinkingTickets_;
                if (fixed >= (count_ - fixedStart_ + minimumChunk_ - 1) / minimumChunk_) return false;
                begin = fixedStart_ + fixed * minimumChunk_;
                end = begin + minimumChunk_ < count_ ? begin + minimumChunk_ : count_;
            }
            if (begin < end) return true;
        }
    }

private:
    size_t beginOfShrinking(size_t ticket) const
    {
        if (ticket == 0) return 0;
        const double left = std::floor(static_cast<double>(count_) * std::pow(keep_, static_cast<double>(ticket)));
        return count_ - static_cast<size_t>(left);
    }

    size_t count_;
    size_t minimumChunk_;
    double keep_ = 0.0;
    size_t shrinkingTickets_ = 0;
    size_t fixedStart_ = 0;
    // On a line of its own: every claim takes it from the other threads.
    alignas(64) std::atomic<size_t> next_{0};
};

}  // namespace vellumark::whisper
