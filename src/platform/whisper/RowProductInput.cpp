/*
 * Turns the float input rows into 16-bit integers with one scale for every 32 values, the form the
 * q8_0 integer kernels multiply with; this happens only on x86 builds, and elsewhere prepareFor
 * does nothing. prepareFor fills integers_ and integerScales_ row after row. Each row is packed as
 * blockCount() x 32 integers and blockCount() scales. It uses the AVX-512 quantizer when the CPU
 * has it and the plain loop otherwise. The result stays until forget() clears it, so rows whose
 * values have changed need forget() before the next prepareFor.
 */
#include "RowProductInput.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUMARK_WHISPER_X86 1
#endif

#include <algorithm>
#include <cmath>

namespace vellumark::whisper {

#ifdef VELLUMARK_WHISPER_X86
namespace {

// Row r of the input as 16-bit integers and a scale for every 32 values
// (the same results as the 16-lane version below: both round to nearest even).
void quantizeInputRow(const float* row, int64_t blockCount, int16_t* integers, float* scales)
{
    for (int64_t b = 0; b < blockCount; ++b) {
        const float* x = row + 32 * b;
        float largest = 0.0f;
        for (int i = 0; i < 32; ++i) largest = std::max(largest, std::fabs(x[i]));
        // An all-zero block gets inverse and scale 0, so its integers are 0 and nothing is divided
        // by zero. With largest 2.0 the inverse is 16383.5: a value of 1.0 becomes 16383.5, which
        // rounds to the even 16384.
        const float inverse = largest > 0.0f ? 32767.0f / largest : 0.0f;
        scales[b] = largest / 32767.0f;
        for (int i = 0; i < 32; ++i) {
            const float scaled = std::nearbyint(x[i] * inverse);
            // The clamp keeps a product that rounds past the int16 range from wrapping; the
            // AVX-512 version gets the same from its saturating narrow.
            integers[32 * b + i] = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
        }
    }
}

// GCC 12's AVX-512 intrinsics start from undefined registers, which its own
// -Wuninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) void quantizeInputRowAvx512(const float* row, int64_t blockCount,
                                                                                              int16_t* integers, float* scales)
{
    for (int64_t b = 0; b < blockCount; ++b) {
        // Columns past the last whole block of 32 are never read.
        const __m512 low = _mm512_loadu_ps(row + 32 * b);
        const __m512 high = _mm512_loadu_ps(row + 32 * b + 16);
        const float largest = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(low), _mm512_abs_ps(high)));
        const float inverse = largest > 0.0f ? 32767.0f / largest : 0.0f;
        scales[b] = largest / 32767.0f;
        const __m512 factor = _mm512_set1_ps(inverse);
        // _mm512_cvtps_epi32 rounds in the current rounding mode, nearest even by default, which
        // matches std::nearbyint in the plain loop.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(integers + 32 * b),
                            _mm512_cvtsepi32_epi16(_mm512_cvtps_epi32(_mm512_mul_ps(low, factor))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(integers + 32 * b + 16),
                            _mm512_cvtsepi32_epi16(_mm512_cvtps_epi32(_mm512_mul_ps(high, factor))));
    }
}

#pragma GCC diagnostic pop

}  // namespace
#endif

void RowProductInput::prepareFor(TensorType type, RowKernel kernel)
{
#ifdef VELLUMARK_WHISPER_X86
    const bool integerKernel = kernel == RowKernel::Avx512 || kernel == RowKernel::Avx2;
    // Returns early unless q8_0 weights meet an integer kernel the CPU runs. A non-empty integers_
    // means the rows were already prepared, so several products sharing one input quantize it only
    // once.
    if (type != TensorType::Q8_0 || !integerKernel || !rowKernelSupported(kernel) || !integers_.empty()) return;
    const size_t blocks = static_cast<size_t>(blockCount());
    integers_.resize(static_cast<size_t>(rowCount_) * blocks * 32);
    integerScales_.resize(static_cast<size_t>(rowCount_) * blocks);
    for (int r = 0; r < rowCount_; ++r) {
        int16_t* integers = integers_.data() + static_cast<size_t>(r) * blocks * 32;
        float* scales = integerScales_.data() + static_cast<size_t>(r) * blocks;
        // The AVX-512 quantizer is taken whenever the CPU has it, even for the AVX2 kernel, since
        // both give the same integers and scales.
        if (rowKernelSupported(RowKernel::Avx512)) {
            quantizeInputRowAvx512(rows_ + r * stride_, blockCount(), integers, scales);
        } else {
            quantizeInputRow(rows_ + r * stride_, blockCount(), integers, scales);
        }
    }
#else
    (void)type;
    (void)kernel;
#endif
}

}  // namespace vellumark::whisper
