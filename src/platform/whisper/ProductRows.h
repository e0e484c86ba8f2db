#pragma once

#include "RowProductInput.h"
#include "TensorMath.h"
#include "ThreadPool.h"

#include <cstddef>

namespace vellumark::whisper {

// The output rows of a group of products of the same few input rows (a
// decoding step), as one index space that the rows of a pool phase
// (ThreadPool::Phase) cover: product after product, or `interleavedRows` rows
// of each product in turn when every product has the same number of rows, a
// multiple of it (rows [0, n) of every product, then [n, 2n) ...), so that
// work needing the same rows of every product can start early.
class ProductRows {
public:
    ProductRows(const RowProductInput& input, const LinearProduct* products, int productCount, size_t interleavedRows,
                int threadCount);

    size_t rowCount() const { return total_; }
    int productCount() const { return productCount_; }
    const LinearProduct& product(int index) const { return products_[index]; }
    // 64 KiB of weights: every chunk starts a new read from memory, and
    // shorter ones cost more in starting than they gain in balance; less (to
    // 16 KiB) where the products are too small to give every thread 64 KiB.
    size_t minimumChunk() const { return minimumChunk_; }

    // Told, on the thread that wrote them, of every run of output rows
    // [begin, end) of product `product` once they are written (for every input row).
    void (*rowsDone)(void* context, int product, size_t begin, size_t end) = nullptr;
    void* rowsDoneContext = nullptr;

    // Computes the rows [begin, end) of the index space.
    void run(size_t begin, size_t end) const;
    // Brings the weights of rows [begin, end) into the cache, as far as the
    // cache of one core keeps them (the first part of a long run).
    void prefetch(size_t begin, size_t end) const;
    // A phase of these rows alone.
    ThreadPool::Phase phase();
    // run() as a phase's rows (`self` a ProductRows).
    static void runRows(void* self, size_t begin, size_t end) { static_cast<const ProductRows*>(self)->run(begin, end); }
    static void prefetchRows(void* self, size_t begin, size_t end) { static_cast<const ProductRows*>(self)->prefetch(begin, end); }

private:
    // The product and row that `index` stands for, and how many indices from
    // there on stand for the rows after it.
    void locate(size_t index, int& product, size_t& row, size_t& run) const;

    const RowProductInput* input_;
    const LinearProduct* products_;
    int productCount_;
    size_t interleavedRows_;
    size_t total_ = 0;
    size_t minimumChunk_ = 1;
};

}  // namespace vellumark::whisper
