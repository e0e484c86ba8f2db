#include "WeightMatrix.h"

#include "Float16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUMARK_WHISPER_X86 1
#endif

#include <cstring>
#include <vector>

namespace vellumark::whisper {

namespace {

bool cpuHasAvx2()
{
#ifdef VELLUMARK_WHISPER_X86
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                  __builtin_cpu_supports("f16c");
    return supported;
#else
    return false;
#endif
}

void dequantizeQ5(const uint8_t* block, bool withMinimum, float* output)
{
    const float scale = halfToFloat(readUint16(block));
    const float minimum = withMinimum ? halfToFloat(readUint16(block + 2)) : 0.0f;
    const uint8_t* high = block + (withMinimum ? 4 : 2);
    const uint32_t highBits = readUint32(high);
    const uint8_t* nibbles = high + 4;
    for (int j = 0; j < 16; ++j) {
        const int low = (nibbles[j] & 0x0f) | static_cast<int>(((highBits >> j) & 1u) << 4);
        const int upper = (nibbles[j] >> 4) | static_cast<int>(((highBits >> (j + 16)) & 1u) << 4);
        if (withMinimum) {
            output[j] = scale * static_cast<float>(low) + minimum;
            output[j + 16] = scale * static_cast<float>(upper) + minimum;
        } else {
            output[j] = scale * static_cast<float>(low - 16);
            output[j + 16] = scale * static_cast<float>(upper - 16);
        }
    }
}

void dequantizeQ4(const uint8_t* block, bool withMinimum, float* output)
{
    const float scale = halfToFloat(readUint16(block));
    const float minimum = withMinimum ? halfToFloat(readUint16(block + 2)) : 0.0f;
    const uint8_t* nibbles = block + (withMinimum ? 4 : 2);
    for (int j = 0; j < 16; ++j) {
        const int low = nibbles[j] & 0x0f;
        const int upper = nibbles[j] >> 4;
        if (withMinimum) {
            output[j] = scale * static_cast<float>(low) + minimum;
            output[j + 16] = scale * static_cast<float>(upper) + minimum;
        } else {
            output[j] = scale * static_cast<float>(low - 8);
            output[j + 16] = scale * static_cast<float>(upper - 8);
        }
    }
}

#ifdef VELLUMARK_WHISPER_X86
__attribute__((target("avx2,fma,f16c"))) void halfRowToFloatAvx2(const uint8_t* source, int64_t count, float* output)
{
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        _mm256_storeu_ps(output + i, _mm256_cvtph_ps(halves));
    }
    for (; i < count; ++i) {
        output[i] = halfToFloat(readUint16(source + 2 * i));
    }
}

__attribute__((target("avx2,fma,f16c"))) inline float horizontalSum(__m256 value)
{
    __m128 low = _mm256_castps256_ps128(value);
    __m128 high = _mm256_extractf128_ps(value, 1);
    low = _mm_add_ps(low, high);
    low = _mm_hadd_ps(low, low);
    low = _mm_hadd_ps(low, low);
    return _mm_cvtss_f32(low);
}

__attribute__((target("avx2,fma,f16c"))) float dotFloatAvx2(const float* a, const float* b, int64_t count)
{
    __m256 sum0 = _mm256_setzero_ps();
    __m256 sum1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        sum0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), sum0);
        sum1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), sum1);
    }
    float total = horizontalSum(_mm256_add_ps(sum0, sum1));
    for (; i < count; ++i) {
        total += a[i] * b[i];
    }
    return total;
}

#endif

float dotFloatGeneric(const float* a, const float* b, int64_t count)
{
    float sums[8] = {};
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k) {
            sums[k] += a[i + k] * b[i + k];
        }
    }
    float total = 0.0f;
    for (int k = 0; k < 8; ++k) {
        total += sums[k];
    }
    for (; i < count; ++i) {
        total += a[i] * b[i];
    }
    return total;
}

#ifdef VELLUMARK_WHISPER_X86
// Several input rows against one F16 weight row: the weight row is read once.
__attribute__((target("avx2,fma,f16c"))) void multiplyHalfRowAvx2(const uint8_t* weights, int64_t count,
                                                                  const float* input, int64_t inputStride,
                                                                  int inputCount, float* results)
{
    for (int base = 0; base < inputCount; base += 4) {
        const int group = inputCount - base < 4 ? inputCount - base : 4;
        __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        int64_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const __m256 w = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 2 * i)));
            for (int r = 0; r < group; ++r) {
                sums[r] = _mm256_fmadd_ps(w, _mm256_loadu_ps(input + (base + r) * inputStride + i), sums[r]);
            }
        }
        for (int r = 0; r < group; ++r) {
            float total = horizontalSum(sums[r]);
            for (int64_t j = i; j < count; ++j) {
                total += halfToFloat(readUint16(weights + 2 * j)) * input[(base + r) * inputStride + j];
            }
            results[base + r] = total;
        }
    }
}

__attribute__((target("avx2,fma,f16c"))) void multiplyQ8RowAvx2(const uint8_t* weights, int64_t count,
                                                                const float* input, int64_t inputStride,
                                                                int inputCount, float* results)
{
    const int64_t blockCount = count / 32;
    for (int base = 0; base < inputCount; base += 4) {
        const int group = inputCount - base < 4 ? inputCount - base : 4;
        __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int64_t b = 0; b < blockCount; ++b) {
            const uint8_t* block = weights + b * 34;
            const __m256 scale = _mm256_set1_ps(halfToFloat(readUint16(block)));
            __m256 values[4];
            for (int part = 0; part < 4; ++part) {
                const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 2 + part * 8));
                values[part] = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
            }
            for (int r = 0; r < group; ++r) {
                // The block's scale is applied once to its sum.
                const float* x = input + (base + r) * inputStride + b * 32;
                __m256 blockSum = _mm256_mul_ps(values[0], _mm256_loadu_ps(x));
                blockSum = _mm256_fmadd_ps(values[1], _mm256_loadu_ps(x + 8), blockSum);
                blockSum = _mm256_fmadd_ps(values[2], _mm256_loadu_ps(x + 16), blockSum);
                blockSum = _mm256_fmadd_ps(values[3], _mm256_loadu_ps(x + 24), blockSum);
                sums[r] = _mm256_fmadd_ps(scale, blockSum, sums[r]);
            }
        }
        for (int r = 0; r < group; ++r) {
            results[base + r] = horizontalSum(sums[r]);
        }
    }
}

#endif

}  // namespace

void dequantizeRow(TensorType type, const uint8_t* source, int64_t valueCount, float* output)
{
    switch (type) {
    case TensorType::F32:
        std::memcpy(output, source, static_cast<size_t>(valueCount) * 4);
        return;
    case TensorType::F16:
#ifdef VELLUMARK_WHISPER_X86
        if (cpuHasAvx2()) {
            halfRowToFloatAvx2(source, valueCount, output);
            return;
        }
#endif
        {
            for (int64_t i = 0; i < valueCount; ++i) {
                output[i] = halfToFloat(readUint16(source + 2 * i));
            }
        }
        return;
    case TensorType::Q8_0:
        for (int64_t b = 0; b < valueCount / 32; ++b) {
            const uint8_t* block = source + b * 34;
            const float scale = halfToFloat(readUint16(block));
            for (int j = 0; j < 32; ++j) {
                output[b * 32 + j] = scale * static_cast<float>(static_cast<int8_t>(block[2 + j]));
            }
        }
        return;
    case TensorType::Q5_0:
    case TensorType::Q5_1: {
        const bool withMinimum = type == TensorType::Q5_1;
        const int blockBytes = bytesPerBlock(type);
        for (int64_t b = 0; b < valueCount / 32; ++b) {
            dequantizeQ5(source + b * blockBytes, withMinimum, output + b * 32);
        }
        return;
    }
    case TensorType::Q4_0:
    case TensorType::Q4_1: {
        const bool withMinimum = type == TensorType::Q4_1;
        const int blockBytes = bytesPerBlock(type);
        for (int64_t b = 0; b < valueCount / 32; ++b) {
            dequantizeQ4(source + b * blockBytes, withMinimum, output + b * 32);
        }
        return;
    }
    }
}

void WeightMatrix::dequantizeRows(int64_t firstRow, int64_t count, float* output) const
{
    for (int64_t r = 0; r < count; ++r) {
        dequantizeRow(type_, row(firstRow + r), columnCount_, output + r * columnCount_);
    }
}

void WeightMatrix::multiplyRows(int64_t firstRow, int64_t count, const float* input, int64_t inputStride,
                                int inputCount, float* output, int64_t outputStride) const
{
    const bool avx2 = cpuHasAvx2();
    float results[64];
    thread_local std::vector<float> rowBuffer;
    for (int64_t r = 0; r < count; ++r) {
        const uint8_t* weights = row(firstRow + r);
        for (int base = 0; base < inputCount; base += 64) {
            const int group = inputCount - base < 64 ? inputCount - base : 64;
            const float* groupInput = input + base * inputStride;
#ifdef VELLUMARK_WHISPER_X86
            if (avx2 && type_ == TensorType::F16) {
                multiplyHalfRowAvx2(weights, columnCount_, groupInput, inputStride, group, results);
            } else if (avx2 && type_ == TensorType::Q8_0) {
                multiplyQ8RowAvx2(weights, columnCount_, groupInput, inputStride, group, results);
            } else
#endif
            {
                const float* values;
                if (type_ == TensorType::F32) {
                    values = reinterpret_cast<const float*>(weights);
                } else {
                    rowBuffer.resize(static_cast<size_t>(columnCount_));
                    dequantizeRow(type_, weights, columnCount_, rowBuffer.data());
                    values = rowBuffer.data();
                }
                for (int k = 0; k < group; ++k) {
                    const float* x = groupInput + k * inputStride;
#ifdef VELLUMARK_WHISPER_X86
                    if (avx2) {
                        results[k] = dotFloatAvx2(values, x, columnCount_);
                        continue;
                    }
#endif
                    results[k] = dotFloatGeneric(values, x, columnCount_);
                }
            }
            for (int k = 0; k < group; ++k) {
                output[(base + k) * outputStride + r] = results[k];
            }
        }
    }
}

}  // namespace vellumark::whisper
