/*
 * Joins the output rows of several linear products that share one input into a single index range
 * that a ThreadPool phase cuts into chunks. The constructor fixes the total row count, the minimum
 * chunk size and whether indices interleave the products in fixed-size runs. locate maps a flat
 * index to a product, a row and the rows left in its run; run and prefetch walk a range run by run
 * through it. phase passes this object as the context, so it must outlive the phase.
 */
#include "ProductRows.h"

#include <algorithm>
#include <cstdint>

namespace vellumark::whisper {

ProductRows::ProductRows(const RowProductInput& input, const LinearProduct* products, int productCount, size_t interleavedRows,
                         int threadCount)
    : input_(&input), products_(products), productCount_(productCount), interleavedRows_(interleavedRows)
{
    size_t smallestRowBytes = SIZE_MAX;
    for (int i = 0; i < productCount; ++i) {
        const size_t count = static_cast<size_t>(products[i].weights->rowCount());
        total_ += count;
        smallestRowBytes = std::min(smallestRowBytes, products[i].weights->rowBytes());
        // Interleaving is kept only when every product has the same row count and that count is a
        // multiple of the run size; otherwise the products are laid end to end.
        if (count != static_cast<size_t>(products[0].weights->rowCount()) || (interleavedRows_ != 0 && count % interleavedRows_ != 0)) {
            interleavedRows_ = 0;
        }
    }
    // 64 KiB, or less where the rows would not give every thread a chunk,
    // but no less than 16 KiB.
    const size_t rowBytes = std::max<size_t>(1, smallestRowBytes);
    const size_t share = total_ / static_cast<size_t>(std::max(1, threadCount));
    // Example: F16 rows of 384 values are 768 bytes; 1152 rows on 4 threads give a share of 288,
    // 65536/768 = 85 and 16384/768 = 21, so the minimum chunk is 85 rows.
    minimumChunk_ = std::max<size_t>({1, 16384 / rowBytes, std::min(65536 / rowBytes, share)});
}

void ProductRows::locate(size_t index, int& product, size_t& row, size_t& run) const
{
    if (interleavedRows_ != 0) {
        // Each turn holds one run of every product. With runs of 16 rows and 3 products, index 50
        // lies in turn 1 at offset 2: product 0, row 18, with 14 rows left in the run.
        const size_t turn = interleavedRows_ * static_cast<size_t>(productCount_);
        const size_t within = index % turn;
        product = static_cast<int>(within / interleavedRows_);
        row = index / turn * interleavedRows_ + within % interleavedRows_;
        run = interleavedRows_ - within % interleavedRows_;
        return;
    }
    product = 0;
    // Index must be below the total row count, or this walks past the last product.
    while (index >= static_cast<size_t>(products_[product].weights->rowCount())) {
        index -= static_cast<size_t>(products_[product].weights->rowCount());
        ++product;
    }
    row = index;
    run = static_cast<size_t>(products_[product].weights->rowCount()) - index;
}

ThreadPool::Phase ProductRows::phase()
{
    ThreadPool::Phase phase;
    phase.context = this;
    phase.rowCount = total_;
    phase.minimumChunk = minimumChunk_;
    phase.rows = &ProductRows::runRows;
    phase.prefetch = &ProductRows::prefetchRows;
    return phase;
}

void ProductRows::prefetch(size_t begin, size_t end) const
{
    // Half the second-level cache of a core on the smallest of the
    // processors the vector kernels run on (256 KiB), so that nothing read
    // ahead is pushed out before it is used.
    size_t budget = 128 * 1024;
    // The budget spans all runs of the range, so a long range is read ahead only for its first 128
    // KiB.
    while (begin < end && budget > 0) {
        int product;
        size_t row, run;
        locate(begin, product, row, run);
        const size_t count = std::min(run, end - begin);
        const WeightMatrix& weights = *products_[product].weights;
        const size_t bytes = std::min(budget, count * weights.rowBytes());
        const uint8_t* first = weights.row(static_cast<int64_t>(row));
        // One prefetch per 64-byte line, for reading, over rows taken as consecutive in memory
        // from the run's first row.
        for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(first + offset, 0, 2);
        budget -= bytes;
        begin += count;
    }
}

void ProductRows::run(size_t begin, size_t end) const
{
    while (begin < end) {
        int product;
        size_t row, run;
        locate(begin, product, row, run);
        const size_t count = std::min(run, end - begin);
        TensorMath::linearRows(*input_, products_[product], row, row + count);
        // The optional callback hears about each finished run as a product and a half-open row
        // range, right after its rows are computed.
        if (rowsDone != nullptr) rowsDone(rowsDoneContext, product, row, row + count);
        begin += count;
    }
}

}  // namespace vellumark::whisper
