#pragma once

#include "WeightMatrix.h"
#include "WhisperTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vellumark::whisper {

// The input rows of a row product, with what a kernel needs made of them
// once for every weight row it multiplies them with. q8_0 rows on the
// AVX-512 and AVX2 kernels take the inputs as 16-bit integers with one scale for every
// 32 values (the largest magnitude of the 32 maps to 32767), so that a block
// is multiplied with integer instructions: the rounding of an input value
// moves it by at most 1/65534 of the largest magnitude of its 32.
class RowProductInput {
public:
    RowProductInput(const float* rows, int64_t stride, int rowCount, int64_t columnCount)
        : rows_(rows), stride_(stride), rowCount_(rowCount), columnCount_(columnCount)
    {
    }

    // Makes what `kernel` needs for rows of `type`; nothing when it takes the floats as they are.
    void prepareFor(TensorType type, RowKernel kernel);
    // Drops what was made, for rows whose values have changed since.
    void forget()
    {
        integers_.clear();
        integerScales_.clear();
    }

    const float* rows() const { return rows_; }
    int64_t stride() const { return stride_; }
    int rowCount() const { return rowCount_; }
    int64_t columnCount() const { return columnCount_; }
    // Row r as 16-bit integers ([columnCount rounded down to whole blocks]) and
    // its block scales; null until prepared for q8_0 on AVX-512 or AVX2.
    const int16_t* integerRow(int r) const
    {
        return integers_.empty() ? nullptr : integers_.data() + static_cast<size_t>(r) * static_cast<size_t>(blockCount() * 32);
    }
    const float* integerScales(int r) const { return integerScales_.data() + static_cast<size_t>(r) * static_cast<size_t>(blockCount()); }

private:
    int64_t blockCount() const { return columnCount_ / 32; }

    const float* rows_;
    int64_t stride_;
    int rowCount_;
    int64_t columnCount_;
    std::vector<int16_t> integers_;
    std::vector<float> integerScales_;
};

}  // namespace vellumark::whisper
