#pragma once

// The numeric building blocks of the encoder and decoder: layer norm, GELU,
// softmax and the linear layer (activations times a stored weight matrix).

#include "Model.h"
#include "ThreadPool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vellumark::whisper {

// One product of a fused group (see TensorMath::linearGroup).
struct LinearProduct {
    enum class Activation {
        None,
        Gelu,
    };
    const WeightMatrix* weights = nullptr;
    const float* bias = nullptr;  // may be null
    float* output = nullptr;      // [rows][weights->rowCount()]
    Activation activation = Activation::None;
    // When set ([rows][weights->rowCount()]), the finished outputs are also added into it.
    float* residual = nullptr;
};

class RowProductInput;

class TensorMath {
public:
    // Makes OpenBLAS run every product in the calling thread: the engine
    // splits large products over its own pool, so BLAS threads would only
    // compete with it. Called by RunState; note it affects the whole process.
    static void useSingleThreadedMatrixProducts();

    // output[r] = LN(input[r]) for `rows` rows of `width` values (population variance, eps 1e-5).
    static void layerNorm(ThreadPool& pool, const float* input, int rows, int width, const LayerNormWeights& weights,
                          float* output);
    // One row of layerNorm, on the calling thread.
    static void layerNormRow(const float* input, int width, const LayerNormWeights& weights, float* output);
    // Exact GELU, 0.5 x (1 + erf(x / sqrt 2)), in place.
    static void gelu(ThreadPool& pool, float* data, size_t count);
    // In-place softmax of each row (`width` values, rows `stride` apart).
    static void softmaxRows(ThreadPool& pool, float* data, int rows, int width, size_t stride);
    static void softmax(float* data, int width);
    // output[rows][out] = input[rows][in] * weightsᵀ + bias (bias may be null).
    static void linear(ThreadPool& pool, const float* input, int rows, const WeightMatrix& weights, const float* bias,
                       float* output);
    // Several products of the same input (e.g. the query, key and value of an
    // attention), each with its bias, activation and residual, as one job of
    // the pool when there are few input rows (a decoding step); as separate
    // products otherwise (where the residual is not added).
    static void linearGroup(ThreadPool& pool, const float* input, int rows, const LinearProduct* products, int productCount);
    // Output rows [begin, end) of one product for every input row of `input`
    // (few rows), with its bias, activation and residual.
    static void linearRows(const RowProductInput& input, const LinearProduct& product, size_t begin, size_t end);
    // output[rows][columns] = input[rows][depth] * matrixᵀ ([columns][depth]), split over the pool.
    static void multiplyTransposed(ThreadPool& pool, const float* input, int rows, const float* matrix, int columns,
                                   int depth, float* output);
    // Row-wise bias addition.
    static void addBias(ThreadPool& pool, float* data, int rows, int width, const float* bias);
    // target += source, element-wise.
    static void add(ThreadPool& pool, float* target, const float* source, size_t count);
    static float dot(const float* a, const float* b, int count);
    // e^x with a relative error below 2e-7; 0 for x below -87 (and for -infinity).
    // Inline and branch-free so that loops over it vectorise.
    __attribute__((always_inline)) static inline float exp(float x)
    {
        const float clamped = std::min(std::max(x, -87.0f), 88.0f);
        const float scaled = clamped * 1.44269504088896341f;
        const int32_t n = static_cast<int32_t>(scaled + (scaled >= 0.0f ? 0.5f : -0.5f));
        const float nf = static_cast<float>(n);
        const float r = clamped - nf * 0.693359375f + nf * 2.12194440e-4f;
        float p = 1.9875691500e-4f;
        p = p * r + 1.3981999507e-3f;
        p = p * r + 8.3334519073e-3f;
        p = p * r + 4.1665795894e-2f;
        p = p * r + 1.6666665459e-1f;
        p = p * r + 5.0000001201e-1f;
        const float e = p * r * r + r + 1.0f;
        const int32_t bits = (n + 127) << 23;
        float scale;
        std::memcpy(&scale, &bits, 4);
        return x < -87.0f ? 0.0f : e * scale;
    }
    // f16 rows for attention keys and values (IEEE binary16, rounded to nearest even).
    static void toHalf(const float* source, size_t count, uint16_t* target);
    // scores[j] = scale * dot(query, row j) for j < rowCount; row j holds
    // `width` f16 values at rows + j * rowStride.
    static void halfRowDots(const float* query, const uint16_t* rows, size_t rowStride, int rowCount, int width,
                            float scale, float* scores);
    // output[i] = sum over j < rowCount of weights[j] * row j[i], for i < width.
    static void halfRowsWeightedSum(const float* weights, const uint16_t* rows, size_t rowStride, int rowCount, int width,
                                    float* output);
    static float maximum(const float* data, int count);
    // Sum of e^(data[i] - shift).
    static double sumExp(const float* data, int count, float shift);
    // data[i] = e^(data[i] - shift) in place; returns the sum of the results.
    static float exponentiate(float* data, int count, float shift);
};

}  // namespace vellumark::whisper
