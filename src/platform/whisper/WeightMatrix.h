#pragma once

// A read-only view of a weight matrix as stored in a model file: `rowCount`
// rows (output features) of `columnCount` values (input features) in one of
// the tensor types. Provides dequantization and the dot-product kernels the
// decoder uses when it multiplies a few activation rows by the matrix.

#include "WhisperTypes.h"

#include <cstddef>
#include <cstdint>

namespace vellumark::whisper {

// The row-product kernels: a portable loop, and vectorised ones for f32,
// f16, q8_0, q5_0 and q5_1 rows (other types use the portable loop).
enum class RowKernel {
    Portable,
    Avx2,    // AVX2, FMA and F16C
    Avx512,  // AVX-512 F, BW and VL, with FMA and F16C
};

// Whether this CPU runs `kernel`.
bool rowKernelSupported(RowKernel kernel);
// The fastest kernel this CPU runs, chosen once.
RowKernel bestRowKernel();

class RowProductInput;

class WeightMatrix {
public:
    WeightMatrix() = default;
    WeightMatrix(TensorType type, int64_t rowCount, int64_t columnCount, const uint8_t* data)
        : type_(type), rowCount_(rowCount), columnCount_(columnCount), data_(data)
    {
    }

    TensorType type() const { return type_; }
    int64_t rowCount() const { return rowCount_; }
    int64_t columnCount() const { return columnCount_; }
    const uint8_t* data() const { return data_; }
    size_t rowBytes() const { return rowByteSize(type_, columnCount_); }
    const uint8_t* row(int64_t index) const { return data_ + static_cast<size_t>(index) * rowBytes(); }
    bool isValid() const { return data_ != nullptr; }

    // Writes rows [firstRow, firstRow + count) as floats, row-major, to `output`.
    void dequantizeRows(int64_t firstRow, int64_t count, float* output) const;

    // output[r * outputStride + (row - firstRow)] = dot(row of the matrix, input + r * inputStride)
    // for every row in [firstRow, firstRow + count) and every input row r < inputCount.
    // Uses bestRowKernel().
    void multiplyRows(int64_t firstRow, int64_t count, const float* input, int64_t inputStride, int inputCount,
                      float* output, int64_t outputStride) const;
    // The same on a chosen kernel (the portable loop where `kernel` has no
    // path for this type or the CPU lacks it).
    void multiplyRows(int64_t firstRow, int64_t count, const float* input, int64_t inputStride, int inputCount,
                      float* output, int64_t outputStride, RowKernel kernel) const;
    // The same with inputs prepared (RowProductInput::prepareFor) for this
    // matrix's type on `kernel`, so that many calls share the preparation.
    void multiplyRows(int64_t firstRow, int64_t count, const RowProductInput& input, float* output, int64_t outputStride,
                      RowKernel kernel) const;

private:
    TensorType type_ = TensorType::F32;
    int64_t rowCount_ = 0;
    int64_t columnCount_ = 0;
    const uint8_t* data_ = nullptr;
};

// Dequantizes one packed row of `valueCount` values.
void dequantizeRow(TensorType type, const uint8_t* source, int64_t valueCount, float* output);

}  // namespace vellumark::whisper
