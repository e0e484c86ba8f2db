/*
 * Carries out the numeric steps of the Whisper passes: layer norm, GELU, softmax, bias and
 * residual additions, f16 attention dot products and weighted sums, and linear layers. Each
 * function picks an AVX-512, AVX2/F16C or plain-loop path from CPU checks cached in function
 * statics. The whole-tensor functions split their work over the ThreadPool with parallelFor. With
 * eight or more input rows, linear and linearGroup run sgemm over blocks of output features. With
 * fewer, linearGroup builds one RowProductInput shared by every product and runs a single
 * ProductRows phase over their weight rows; linearRows computes a range of those rows with bias,
 * GELU and residual.
 */
#include "TensorMath.h"

#include "Float16.h"
#include "ProductRows.h"
#include "RowProductInput.h"

#include <cblas.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Declared here so the OpenBLAS thread count can be set; only useSingleThreadedMatrixProducts
// calls it.
extern "C" void openblas_set_num_threads(int threadCount);

namespace vellumark::whisper {

namespace {

#if defined(__x86_64__) || defined(__i386__)
bool cpuHasAvx2Fma()
{
    // The static is computed on the first call only; later calls read the cached result.
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
}

// Eight lanes of TensorMath::exp.
__attribute__((target("avx2,fma"))) inline __m256 exp8(__m256 x)
{
    // Inputs are clamped so that the power of two built below stays a normal float; lanes below
    // -87 are set to zero at the end instead.
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    // n is x times log2 e, rounded to an integer, so that e^x = 2^n x e^r with r small.
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // r = x - n ln 2, where ln 2 is taken as two constants whose difference is ln 2, so that
    // little precision is lost in the subtraction.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), clamped);
    r = _mm256_fmadd_ps(n, _mm256_set1_ps(2.12194440e-4f), r);
    // A polynomial in r gives e^r; the last step forms 1 + r + p r^2.
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    const __m256 e = _mm256_add_ps(_mm256_fmadd_ps(_mm256_mul_ps(p, r), r, r), _mm256_set1_ps(1.0f));
    // (n + 127) << 23 puts n into the exponent field, giving the float 2^n.
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    const __m256 result = _mm256_mul_ps(e, _mm256_castsi256_ps(bits));
    // Lanes where x is below -87, or is NaN, come out as 0 because the ordered compare is false
    // for them.
    return _mm256_and_ps(result, _mm256_cmp_ps(x, _mm256_set1_ps(-87.0f), _CMP_GE_OQ));
}

// Sums e^(x - shift) sixteen values a step in two float accumulators, adds their lanes in double,
// and sends the last count % 16 values through the scalar TensorMath::exp.
__attribute__((target("avx2,fma"))) double sumExpAvx2(const float* data, int count, float shift)
{
    const __m256 offset = _mm256_set1_ps(shift);
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        sum0 = _mm256_add_ps(sum0, exp8(_mm256_sub_ps(_mm256_loadu_ps(data + i), offset)));
        sum1 = _mm256_add_ps(sum1, exp8(_mm256_sub_ps(_mm256_loadu_ps(data + i + 8), offset)));
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(sum0, sum1));
    double total = 0.0;
    for (float lane : lanes) total += lane;
    for (; i < count; ++i) total += TensorMath::exp(data[i] - shift);
    return total;
}

// Replaces every value with e^(x - shift), eight at a step and the rest one by one.
__attribute__((target("avx2,fma"))) void expInPlaceAvx2(float* data, int count, float shift)
{
    const __m256 offset = _mm256_set1_ps(shift);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_ps(data + i, exp8(_mm256_sub_ps(_mm256_loadu_ps(data + i), offset)));
    }
    for (; i < count; ++i) data[i] = TensorMath::exp(data[i] - shift);
}

// GELU with erf from Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7).
__attribute__((target("avx2,fma"))) void geluAvx2(float* data, size_t count)
{
    // A mask of the sign bit: erf is computed for |z| and the sign of z is put back with an OR.
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_loadu_ps(data + i);
        const __m256 z = _mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f));
        const __m256 magnitude = _mm256_andnot_ps(signMask, z);
        // t = 1 / (1 + 0.3275911 |z|) is the variable of the approximation's polynomial.
        const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(magnitude, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.0f)));
        __m256 poly = _mm256_set1_ps(1.061405429f);
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-1.453152027f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(1.421413741f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(-0.284496736f));
        poly = _mm256_fmadd_ps(poly, t, _mm256_set1_ps(0.254829592f));
        poly = _mm256_mul_ps(poly, t);
        const __m256 gaussian = exp8(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(magnitude, magnitude)));
        // erf(|z|) = 1 - poly x e^(-z^2).
        const __m256 erfMagnitude = _mm256_fnmadd_ps(poly, gaussian, _mm256_set1_ps(1.0f));
        const __m256 erf = _mm256_or_ps(erfMagnitude, _mm256_and_ps(signMask, z));
        const __m256 half = _mm256_mul_ps(_mm256_set1_ps(0.5f), x);
        // 0.5x + 0.5x erf(x / sqrt 2), the GELU of x, in one fused step.
        _mm256_storeu_ps(data + i, _mm256_fmadd_ps(half, erf, half));
    }
    // The last count % 8 values use std::erf.
    for (; i < count; ++i) data[i] = 0.5f * data[i] * (1.0f + std::erf(data[i] * 0.70710678118654752f));
}

__attribute__((target("avx2,fma"))) float maximumAvx2(const float* data, int count)
{
    // The search starts at -infinity, so a count of 0 returns -infinity.
    __m256 best = _mm256_set1_ps(-INFINITY);
    int i = 0;
    for (; i + 8 <= count; i += 8) best = _mm256_max_ps(best, _mm256_loadu_ps(data + i));
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    float result = -INFINITY;
    for (float lane : lanes) result = lane > result ? lane : result;
    for (; i < count; ++i) result = data[i] > result ? data[i] : result;
    return result;
}

// F16C is reported only where AVX2 and FMA are too, because the f16 kernels use all three.
bool cpuHasF16c()
{
    static const bool supported = cpuHasAvx2Fma() && __builtin_cpu_supports("f16c");
    return supported;
}

bool cpuHasAvx512()
{
    // AVX-512 also needs F16C, besides the F, BW and VL parts, so any CPU that passes this check
    // also passes the AVX2 checks.
    static const bool supported = cpuHasF16c() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vl");
    return supported;
}

__attribute__((target("avx2,fma,f16c"))) void toHalfF16c(const float* source, size_t count, uint16_t* target)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // Converts eight floats at a time to f16 with round to nearest; the remainder goes through
        // floatToHalf.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    for (; i < count; ++i) target[i] = floatToHalf(source[i]);
}

__attribute__((target("avx2,fma,f16c"))) inline float horizontalSum8(__m256 value)
{
    // Adds the two 128-bit halves, then the upper pair onto the lower, then lane 1 onto lane 0.
    __m128 low = _mm_add_ps(_mm256_castps256_ps128(value), _mm256_extractf128_ps(value, 1));
    low = _mm_add_ps(low, _mm_movehl_ps(low, low));
    low = _mm_add_ss(low, _mm_movehdup_ps(low));
    return _mm_cvtss_f32(low);
}

// Asks for the f16 values 4 KiB past [rows, rows + count) to be brought into
// the second-level cache: the keys and values of a head are read once, in order.
inline void prefetchRows(const uint16_t* rows, size_t count)
{
    // One prefetch for each 64-byte line: count f16 values of 2 bytes give count x 2 / 64
    // requests, starting 4096 bytes past rows.
    const char* ahead = reinterpret_cast<const char*>(rows) + 4096;
    for (size_t offset = 0; offset < count * sizeof(uint16_t); offset += 64) _mm_prefetch(ahead + offset, _MM_HINT_T1);
}

// Attention rows are a head wide (64 values in every Whisper model): each
// dot product is short, so four rows are taken at once for independent chains.
__attribute__((target("avx2,fma,f16c"))) void halfRowDotsAvx2(const float* query, const uint16_t* rows, size_t rowStride,
                                                              int rowCount, int width, float scale, float* scores)
{
    int j = 0;
    for (; j + 4 <= rowCount; j += 4) {
        // Only reached with width a multiple of 8, which halfRowDots checks, so the inner loop has
        // no tail.
        prefetchRows(rows + static_cast<size_t>(j) * rowStride, 4 * rowStride);
        __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int i = 0; i < width; i += 8) {
            const __m256 q = _mm256_loadu_ps(query + i);
            for (int k = 0; k < 4; ++k) {
                const uint16_t* row = rows + static_cast<size_t>(j + k) * rowStride + i;
                sums[k] = _mm256_fmadd_ps(q, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))), sums[k]);
            }
        }
        // Each score is the dot product times scale.
        for (int k = 0; k < 4; ++k) scores[j + k] = scale * horizontalSum8(sums[k]);
    }
    // Up to three leftover rows are done one at a time.
    for (; j < rowCount; ++j) {
        __m256 sum = _mm256_setzero_ps();
        for (int i = 0; i < width; i += 8) {
            const uint16_t* row = rows + static_cast<size_t>(j) * rowStride + i;
            sum = _mm256_fmadd_ps(_mm256_loadu_ps(query + i), _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))), sum);
        }
        scores[j] = scale * horizontalSum8(sum);
    }
}

// Columns in slabs of 32; two rows a step, each with its own accumulators.
__attribute__((target("avx2,fma,f16c"))) void halfRowsWeightedSumAvx2(const float* weights, const uint16_t* rows,
                                                                      size_t rowStride, int rowCount, int width,
                                                                      float* output)
{
    for (int slab = 0; slab < width; slab += 32) {
        // width is a multiple of 8, so a last slab narrower than 32 still holds whole registers:
        // width 40 gives slabs of 4 and 1 registers.
        const int lanes = std::min(32, width - slab) / 8;
        __m256 even[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        // Even rows go to even and odd rows to odd, so the additions of two rows run side by side;
        // the two are added only when stored.
        __m256 odd[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        int j = 0;
        for (; j + 2 <= rowCount; j += 2) {
            // Rows are prefetched only while the first slab walks them.
            if (slab == 0) prefetchRows(rows + static_cast<size_t>(j) * rowStride, 2 * rowStride);
            const __m256 w0 = _mm256_set1_ps(weights[j]);
            const __m256 w1 = _mm256_set1_ps(weights[j + 1]);
            const uint16_t* row0 = rows + static_cast<size_t>(j) * rowStride + slab;
            const uint16_t* row1 = row0 + rowStride;
            for (int k = 0; k < lanes; ++k) {
                even[k] = _mm256_fmadd_ps(w0, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 8 * k))), even[k]);
                odd[k] = _mm256_fmadd_ps(w1, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 8 * k))), odd[k]);
            }
        }
        // A last odd row is added into the even accumulators.
        for (; j < rowCount; ++j) {
            const __m256 w = _mm256_set1_ps(weights[j]);
            const uint16_t* row = rows + static_cast<size_t>(j) * rowStride + slab;
            for (int k = 0; k < lanes; ++k) {
                even[k] = _mm256_fmadd_ps(w, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * k))), even[k]);
            }
        }
        // The sum is stored rather than added, so output needs no clearing beforehand; with
        // rowCount 0 it gets zeros.
        for (int k = 0; k < lanes; ++k) _mm256_storeu_ps(output + slab + 8 * k, _mm256_add_ps(even[k], odd[k]));
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline float horizontalSum16(__m512 value)
{
    // 0xEE brings the upper 256 bits down so that the two halves can be added and handed to
    // horizontalSum8.
    const __m512 upper = _mm512_shuffle_f32x4(value, value, 0xEE);
    return horizontalSum8(_mm256_add_ps(_mm512_castps512_ps256(value), _mm512_castps512_ps256(upper)));
}

// The sums of sixteen registers, lane r holding the sum of sums[r]: pairs
// of registers are folded into one at each of four levels (halves, quarters,
// pairs of lanes, lanes), so that sixteen rows cost about three operations
// each instead of a horizontal sum each.
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline __m512 sumsOfSixteen(const __m512 sums[16])
{
    __m512 halves[8], quarters[4], pairs[2];
    for (int i = 0; i < 8; ++i) {
        // [a.0+a.2, a.1+a.3, b.0+b.2, b.1+b.3] in 128-bit quarters
        const __m512 a = sums[2 * i], b = sums[2 * i + 1];
        // After the first level each register holds two rows, after the second four, after the
        // third eight, and after the last all sixteen.
        halves[i] = _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x44), _mm512_shuffle_f32x4(a, b, 0xEE));
    }
    for (int i = 0; i < 4; ++i) {
        // quarter q: four lanes of row 4i + q
        const __m512 a = halves[2 * i], b = halves[2 * i + 1];
        quarters[i] = _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x88), _mm512_shuffle_f32x4(a, b, 0xDD));
    }
    for (int i = 0; i < 2; ++i) {
        // quarter q: two lanes each of rows 8i + q and 8i + 4 + q, interleaved
        const __m512 a = quarters[2 * i], b = quarters[2 * i + 1];
        pairs[i] = _mm512_add_ps(_mm512_unpacklo_ps(a, b), _mm512_unpackhi_ps(a, b));
    }
    // quarter q: rows q, q + 4, q + 8, q + 12
    const __m512d a = _mm512_castps_pd(pairs[0]), b = _mm512_castps_pd(pairs[1]);
    // The last level adds the two 64-bit halves of each quarter. The permutation below then moves
    // row r's sum to lane r, so that one store writes sixteen scores in order.
    const __m512 lanes = _mm512_add_ps(_mm512_castpd_ps(_mm512_unpacklo_pd(a, b)), _mm512_castpd_ps(_mm512_unpackhi_pd(a, b)));
    // Row r sits in lane 4 (r % 4) + r / 4.
    return _mm512_permutexvar_ps(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), lanes);
}

// Needs width a multiple of 16, which halfRowDots checks. For 1500 rows, 93 steps of sixteen cover
// 1488 and three steps of four cover the last 12, leaving nothing for the single-row loop.
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) void halfRowDotsAvx512(
    const float* query, const uint16_t* rows, size_t rowStride, int rowCount, int width, float scale, float* scores)
{
    int j = 0;
    // Sixteen rows at a time while the query stays in a few registers.
    if (width <= 128) {
        __m512 q[8];
        // A width of up to 128 fits the whole query in the eight registers of q.
        for (int i = 0; i < width; i += 16) q[i / 16] = _mm512_loadu_ps(query + i);
        for (; j + 16 <= rowCount; j += 16) {
            prefetchRows(rows + static_cast<size_t>(j) * rowStride, 16 * rowStride);
            __m512 sums[16];
            for (int k = 0; k < 16; ++k) {
                const uint16_t* row = rows + static_cast<size_t>(j + k) * rowStride;
                // The first column block is a plain multiply, so the accumulator needs no zeroing.
                sums[k] = _mm512_mul_ps(q[0], _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))));
                for (int i = 16; i < width; i += 16) {
                    sums[k] = _mm512_fmadd_ps(q[i / 16], _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i))),
                                              sums[k]);
                }
            }
            _mm512_storeu_ps(scores + j, _mm512_mul_ps(_mm512_set1_ps(scale), sumsOfSixteen(sums)));
        }
    }
    // When width exceeds 128 this loop takes every row from the start.
    for (; j + 4 <= rowCount; j += 4) {
        prefetchRows(rows + static_cast<size_t>(j) * rowStride, 4 * rowStride);
        __m512 sums[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        for (int i = 0; i < width; i += 16) {
            const __m512 q = _mm512_loadu_ps(query + i);
            for (int k = 0; k < 4; ++k) {
                const uint16_t* row = rows + static_cast<size_t>(j + k) * rowStride + i;
                sums[k] = _mm512_fmadd_ps(q, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))), sums[k]);
            }
        }
        for (int k = 0; k < 4; ++k) scores[j + k] = scale * horizontalSum16(sums[k]);
    }
    for (; j < rowCount; ++j) {
        __m512 sum = _mm512_setzero_ps();
        for (int i = 0; i < width; i += 16) {
            const uint16_t* row = rows + static_cast<size_t>(j) * rowStride + i;
            sum = _mm512_fmadd_ps(_mm512_loadu_ps(query + i), _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))), sum);
        }
        scores[j] = scale * horizontalSum16(sum);
    }
}

// Works like the AVX2 version, with slabs of 64 columns (four 16-lane registers) and width a
// multiple of 16.
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) void halfRowsWeightedSumAvx512(
    const float* weights, const uint16_t* rows, size_t rowStride, int rowCount, int width, float* output)
{
    for (int slab = 0; slab < width; slab += 64) {
        const int lanes = std::min(64, width - slab) / 16;
        __m512 even[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        __m512 odd[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        int j = 0;
        for (; j + 2 <= rowCount; j += 2) {
            if (slab == 0) prefetchRows(rows + static_cast<size_t>(j) * rowStride, 2 * rowStride);
            const __m512 w0 = _mm512_set1_ps(weights[j]);
            const __m512 w1 = _mm512_set1_ps(weights[j + 1]);
            const uint16_t* row0 = rows + static_cast<size_t>(j) * rowStride + slab;
            const uint16_t* row1 = row0 + rowStride;
            for (int k = 0; k < lanes; ++k) {
                even[k] = _mm512_fmadd_ps(w0, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 16 * k))), even[k]);
                odd[k] = _mm512_fmadd_ps(w1, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 16 * k))), odd[k]);
            }
        }
        for (; j < rowCount; ++j) {
            const __m512 w = _mm512_set1_ps(weights[j]);
            const uint16_t* row = rows + static_cast<size_t>(j) * rowStride + slab;
            for (int k = 0; k < lanes; ++k) {
                even[k] = _mm512_fmadd_ps(w, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 16 * k))), even[k]);
            }
        }
        for (int k = 0; k < lanes; ++k) _mm512_storeu_ps(output + slab + 16 * k, _mm512_add_ps(even[k], odd[k]));
    }
}

#pragma GCC diagnostic pop
#endif

}  // namespace

// The lambda runs on the first call only, and the static is initialized once even when several
// threads call at the same time.
void TensorMath::useSingleThreadedMatrixProducts()
{
    // Our own pool splits the products; OpenBLAS runs each piece in the calling thread.
    static const bool done = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)done;
}

namespace {

double laneTotal(const double (&lanes)[8])
{
    // The lanes are added in pairs.
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

}  // namespace

// Normalizes one row to zero mean and to unit variance (the mean of squared deviations, plus
// 1e-5), then applies the per-column weight and bias; both sums are kept in double.
void TensorMath::layerNormRow(const float* x, int width, const LayerNormWeights& weights, float* y)
{
    // Eight running totals: one would wait for each addition in turn (a row
    // of a decoding step then took microseconds while the pool's other
    // threads waited for it).
    double sums[8] = {};
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        for (int k = 0; k < 8; ++k) sums[k] += x[i + k];
    }
    double sum = laneTotal(sums);
    for (; i < width; ++i) sum += x[i];
    const float mean = static_cast<float>(sum / width);
    double squareSums[8] = {};
    for (i = 0; i + 8 <= width; i += 8) {
        for (int k = 0; k < 8; ++k) {
            const float centred = x[i + k] - mean;
            squareSums[k] += centred * centred;
        }
    }
    double squares = laneTotal(squareSums);
    for (; i < width; ++i) {
        const float centred = x[i] - mean;
        squares += centred * centred;
    }
    // The variance divides by width, not width - 1. For the row {1, 3} the mean is 2 and the
    // variance 1, so the scale is about 1 and the row becomes about {-1, 1} before weight and
    // bias.
    const float scale = 1.0f / std::sqrt(static_cast<float>(squares / width) + 1e-5f);
    for (i = 0; i < width; ++i) {
        y[i] = (x[i] - mean) * scale * weights.weight[i] + weights.bias[i];
    }
}

void TensorMath::layerNorm(ThreadPool& pool, const float* input, int rows, int width,
                           const LayerNormWeights& weights, float* output)
{
    // The pool calls the lambda over ranges of rows, with 16 given as the chunk size; rows are
    // independent, so any split gives the same output.
    pool.parallelFor(static_cast<size_t>(rows), 16, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            layerNormRow(input + r * static_cast<size_t>(width), width, weights, output + r * static_cast<size_t>(width));
        }
    });
}

void TensorMath::gelu(ThreadPool& pool, float* data, size_t count)
{
    // 4096 values are given as the chunk size; the CPU check in each chunk only reads a cached
    // static.
    pool.parallelFor(count, 4096, [&](size_t begin, size_t end) {
#if defined(__x86_64__) || defined(__i386__)
        if (cpuHasAvx2Fma()) {
            geluAvx2(data + begin, end - begin);
            return;
        }
#endif
        for (size_t i = begin; i < end; ++i) {
            const float x = data[i];
            data[i] = 0.5f * x * (1.0f + std::erf(x * 0.70710678118654752f));
        }
    });
}


void TensorMath::toHalf(const float* source, size_t count, uint16_t* target)
{
#if defined(__x86_64__) || defined(__i386__)
    // F16C converts eight values at a time; without it each value goes through floatToHalf.
    if (cpuHasF16c()) {
        toHalfF16c(source, count, target);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i) target[i] = floatToHalf(source[i]);
}

// scores[j] = scale x (query . row j), for rowCount rows of width f16 values that lie rowStride
// values apart.
void TensorMath::halfRowDots(const float* query, const uint16_t* rows, size_t rowStride, int rowCount, int width,
                             float scale, float* scores)
{
#if defined(__x86_64__) || defined(__i386__)
    // The widest path whose register width divides width is taken: 64 takes AVX-512, 40 takes AVX2
    // and 20 the plain loop.
    if (width % 16 == 0 && cpuHasAvx512()) {
        halfRowDotsAvx512(query, rows, rowStride, rowCount, width, scale, scores);
        return;
    }
    if (width % 8 == 0 && cpuHasF16c()) {
        halfRowDotsAvx2(query, rows, rowStride, rowCount, width, scale, scores);
        return;
    }
#endif
    for (int j = 0; j < rowCount; ++j) {
        const uint16_t* row = rows + static_cast<size_t>(j) * rowStride;
        float sum = 0.0f;
        for (int i = 0; i < width; ++i) sum += query[i] * halfToFloat(row[i]);
        scores[j] = scale * sum;
    }
}

// output = the sum over j of weights[j] x row j, across width columns; every path overwrites
// output.
void TensorMath::halfRowsWeightedSum(const float* weights, const uint16_t* rows, size_t rowStride, int rowCount, int width,
                                     float* output)
{
#if defined(__x86_64__) || defined(__i386__)
    if (width % 16 == 0 && cpuHasAvx512()) {
        halfRowsWeightedSumAvx512(weights, rows, rowStride, rowCount, width, output);
        return;
    }
    if (width % 8 == 0 && cpuHasF16c()) {
        halfRowsWeightedSumAvx2(weights, rows, rowStride, rowCount, width, output);
        return;
    }
#endif
    // The plain path clears output first because it adds into it.
    std::fill(output, output + width, 0.0f);
    for (int j = 0; j < rowCount; ++j) {
        const uint16_t* row = rows + static_cast<size_t>(j) * rowStride;
        for (int i = 0; i < width; ++i) output[i] += weights[j] * halfToFloat(row[i]);
    }
}

float TensorMath::maximum(const float* data, int count)
{
#if defined(__x86_64__) || defined(__i386__)
    // A count of 0 gives -infinity on every path.
    if (cpuHasAvx2Fma()) return maximumAvx2(data, count);
#endif
    float result = -INFINITY;
    for (int i = 0; i < count; ++i) result = data[i] > result ? data[i] : result;
    return result;
}

double TensorMath::sumExp(const float* data, int count, float shift)
{
#if defined(__x86_64__) || defined(__i386__)
    if (cpuHasAvx2Fma()) return sumExpAvx2(data, count, shift);
#endif
    // Adds in double, as the AVX2 path does for its final total.
    double total = 0.0;
    for (int i = 0; i < count; ++i) total += exp(data[i] - shift);
    return total;
}

// Replaces each value with e^(x - shift) and returns their sum, which is added in eight float
// partial sums.
float TensorMath::exponentiate(float* data, int count, float shift)
{
#if defined(__x86_64__) || defined(__i386__)
    if (cpuHasAvx2Fma()) {
        expInPlaceAvx2(data, count, shift);
    } else
#endif
    {
        for (int i = 0; i < count; ++i) data[i] = exp(data[i] - shift);
    }
    float partial[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k) partial[k] += data[i + k];
    }
    float sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
    for (; i < count; ++i) sum += data[i];
    return sum;
}

void TensorMath::softmax(float* data, int width)
{
    // Subtracting the maximum keeps every exponent at or below 0, so the largest term is about 1
    // and the sum cannot overflow.
    const float top = maximum(data, width);
    // An empty row, or one of only -infinity, is left as it is, because subtracting -infinity from
    // itself would give NaN.
    if (top == -INFINITY) {
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (cpuHasAvx2Fma()) {
        expInPlaceAvx2(data, width, top);
    } else
#endif
    {
        for (int i = 0; i < width; ++i) data[i] = exp(data[i] - top);
    }
    float partial[8] = {};
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        for (int k = 0; k < 8; ++k) partial[k] += data[i + k];
    }
    float sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
    for (; i < width; ++i) sum += data[i];
    // Multiplies by one reciprocal instead of dividing each value.
    const float inverse = 1.0f / sum;
    for (int k = 0; k < width; ++k) data[k] *= inverse;
}

void TensorMath::softmaxRows(ThreadPool& pool, float* data, int rows, int width, size_t stride)
{
    // stride lets rows lie further apart than width, for example scores inside a larger buffer.
    pool.parallelFor(static_cast<size_t>(rows), 8, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            softmax(data + r * stride, width);
        }
    });
}

void TensorMath::addBias(ThreadPool& pool, float* data, int rows, int width, const float* bias)
{
    // A null bias returns before the pool is used.
    if (bias == nullptr) return;
    pool.parallelFor(static_cast<size_t>(rows), 32, [&](size_t begin, size_t end) {
        for (size_t r = begin; r < end; ++r) {
            float* y = data + r * static_cast<size_t>(width);
            for (int i = 0; i < width; ++i) y[i] += bias[i];
        }
    });
}

void TensorMath::add(ThreadPool& pool, float* target, const float* source, size_t count)
{
    // 16384 values are given as the chunk size.
    pool.parallelFor(count, 16384, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) target[i] += source[i];
    });
}

float TensorMath::dot(const float* a, const float* b, int count)
{
    // Eight partial sums keep the additions from waiting on each other; the order of additions
    // differs from a plain loop, so the last bits of the result may differ too.
    float sums[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k) sums[k] += a[i + k] * b[i + k];
    }
    float total = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    for (; i < count; ++i) total += a[i] * b[i];
    return total;
}

// Computes output[rows][columns] = input[rows][depth] x the transpose of matrix, which holds
// columns rows of depth values; each chunk of input rows is one single-threaded sgemm into its own
// output rows.
void TensorMath::multiplyTransposed(ThreadPool& pool, const float* input, int rows, const float* matrix, int columns,
                                    int depth, float* output)
{
    const size_t threads = static_cast<size_t>(pool.threadCount());
    // About two chunks per thread, and at least 16 rows each: 1500 rows on 8 threads give
    // ceil(1500 / 16) = 94.
    const size_t block = std::max<size_t>(16, (static_cast<size_t>(rows) + threads * 2 - 1) / (threads * 2));
    pool.parallelFor(static_cast<size_t>(rows), block, [&](size_t begin, size_t end) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(end - begin), columns, depth, 1.0f,
                    input + begin * static_cast<size_t>(depth), depth, matrix, depth, 0.0f,
                    output + begin * static_cast<size_t>(columns), columns);
    });
}

void TensorMath::linear(ThreadPool& pool, const float* input, int rows, const WeightMatrix& weights,
                        const float* bias, float* output)
{
    const int64_t outputs = weights.rowCount();
    const int64_t inputs = weights.columnCount();
    // Eight input rows is where the two paths divide.
    if (rows >= 8) {
        // Many rows: each task dequantizes a block of weight rows (output
        // features) and multiplies it with every input row in one sgemm.
        const bool direct = weights.type() == TensorType::F32 && reinterpret_cast<uintptr_t>(weights.data()) % 4 == 0;
        // F32 weights aligned to 4 bytes are read where they lie; other types are dequantized
        // first. Chunks are about two per thread, rounded up to a multiple of 16 output features
        // and at least 16: 384 outputs on 8 threads give 24, then 32.
        const size_t threads = static_cast<size_t>(pool.threadCount());
        size_t block = (static_cast<size_t>(outputs) + threads * 2 - 1) / (threads * 2);
        block = std::max<size_t>(16, (block + 15) / 16 * 16);
        pool.parallelFor(static_cast<size_t>(outputs), block, [&](size_t begin, size_t end) {
            const float* matrix;
            if (direct) {
                matrix = reinterpret_cast<const float*>(weights.data()) + begin * static_cast<size_t>(inputs);
            } else {
                // Each thread keeps its buffer between calls and only grows it, so dequantizing
                // stops allocating once the buffer is large enough.
                thread_local std::vector<float> buffer;
                const size_t needed = (end - begin) * static_cast<size_t>(inputs);
                if (buffer.size() < needed) buffer.resize(needed);
                weights.dequantizeRows(static_cast<int64_t>(begin), static_cast<int64_t>(end - begin), buffer.data());
                matrix = buffer.data();
            }
            // With ldc = outputs and output + begin, sgemm writes columns [begin, end) of every
            // output row, so different chunks write separate columns.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, static_cast<int>(end - begin),
                        static_cast<int>(inputs), 1.0f, input, static_cast<int>(inputs), matrix,
                        static_cast<int>(inputs), 0.0f, output + begin, static_cast<int>(outputs));
            // The bias is added by the same chunk that wrote those columns.
            if (bias != nullptr) {
                for (int r = 0; r < rows; ++r) {
                    float* y = output + static_cast<size_t>(r) * static_cast<size_t>(outputs);
                    for (size_t o = begin; o < end; ++o) y[o] += bias[o];
                }
            }
        });
        return;
    }
    // Few rows: read each weight row once and multiply it with every input row.
    const LinearProduct product{&weights, bias, output, LinearProduct::Activation::None};
    // Fewer than eight rows take the row-product path, with a single product and no activation.
    linearGroup(pool, input, rows, &product, 1);
}

void TensorMath::linearRows(const RowProductInput& input, const LinearProduct& product, size_t begin, size_t end)
{
    const WeightMatrix& weights = *product.weights;
    const size_t outputs = static_cast<size_t>(weights.rowCount());
    // Computes output features [begin, end) for every input row, with rows placed outputs values
    // apart, using the best row kernel for this CPU.
    weights.multiplyRows(static_cast<int64_t>(begin), static_cast<int64_t>(end - begin), input, product.output + begin,
                         static_cast<int64_t>(outputs), bestRowKernel());
    // For each input row the order is bias, then GELU, then adding into residual, so residual
    // receives the activated value.
    for (int r = 0; r < input.rowCount(); ++r) {
        float* y = product.output + static_cast<size_t>(r) * outputs;
        if (product.bias != nullptr) {
            for (size_t o = begin; o < end; ++o) y[o] += product.bias[o];
        }
        if (product.activation == LinearProduct::Activation::Gelu) {
#if defined(__x86_64__) || defined(__i386__)
            if (cpuHasAvx2Fma()) {
                geluAvx2(y + begin, end - begin);
            } else
#endif
            {
                for (size_t o = begin; o < end; ++o) y[o] = 0.5f * y[o] * (1.0f + std::erf(y[o] * 0.70710678118654752f));
            }
        }
        if (product.residual != nullptr) {
            float* target = product.residual + static_cast<size_t>(r) * outputs;
            for (size_t o = begin; o < end; ++o) target[o] += y[o];
        }
    }
}

void TensorMath::linearGroup(ThreadPool& pool, const float* input, int rows, const LinearProduct* products, int productCount)
{
    // With eight or more rows each product is a separate linear call, followed by GELU over its
    // whole output when asked.
    if (rows >= 8) {
        for (int i = 0; i < productCount; ++i) {
            const LinearProduct& product = products[i];
            linear(pool, input, rows, *product.weights, product.bias, product.output);
            if (product.activation == LinearProduct::Activation::Gelu) {
                gelu(pool, product.output, static_cast<size_t>(rows) * static_cast<size_t>(product.weights->rowCount()));
            }
        }
        return;
    }
    // The inputs made ready once for every chunk (all products share them).
    RowProductInput prepared(input, products[0].weights->columnCount(), rows, products[0].weights->columnCount());
    // Each product's type is offered to the shared input, and prepareFor quantizes only on the
    // first call that needs it. The stride is the first product's column count, so every product
    // must take that many inputs.
    for (int i = 0; i < productCount; ++i) prepared.prepareFor(products[i].weights->type(), bestRowKernel());
    // interleavedRows of 0 lays out the index space product after product.
    ProductRows productRows(prepared, products, productCount, 0, pool.threadCount());
    const ThreadPool::Phase phase = productRows.phase();
    // The phase refers to productRows and prepared, both of which live in this call's frame.
    pool.runPhases(&phase, 1);
}

}  // namespace vellumark::whisper
