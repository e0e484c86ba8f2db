/*
 * Turns weight rows stored as f32, f16 or 32-value quantized blocks into floats, and multiplies a
 * range of weight rows with a batch of float input rows. multiplyRows prepares the inputs and
 * picks a kernel the CPU supports. q8_0 weights with integer-prepared inputs go to whole-range
 * integer kernels. Every other case goes one weight row at a time, with input rows in groups of at
 * most 64, through an AVX2 or AVX-512 row kernel, or else through dequantizeRow and a portable dot
 * product. Results are stored transposed, with the weight row counted from firstRow.
 */
#include "WeightMatrix.h"

#include "Float16.h"
#include "RowProductInput.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUMARK_WHISPER_X86 1
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace vellumark::whisper {

namespace {

bool cpuHasAvx2()
{
#ifdef VELLUMARK_WHISPER_X86
    // Cached on the first call. fma and f16c are required as well, because every AVX2 kernel here
    // is compiled for avx2, fma and f16c together.
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                  __builtin_cpu_supports("f16c");
    return supported;
#else
    return false;
#endif
}

bool cpuHasAvx512()
{
#ifdef VELLUMARK_WHISPER_X86
    // Includes the AVX2 check, because the AVX-512 kernels also call horizontalSum and are
    // compiled with the AVX2 features.
    static const bool supported = cpuHasAvx2() && __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return supported;
#else
    return false;
#endif
}

void dequantizeQ5(const uint8_t* block, bool withMinimum, float* output)
{
    // Block layout: an f16 scale, an f16 minimum only when withMinimum holds, four bytes of fifth
    // bits, then sixteen bytes of nibbles, 22 or 24 bytes in all. Byte j holds value j in its low
    // nibble and value j + 16 in its high nibble; their fifth bits are bit j and bit j + 16.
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
            // Without a minimum the five-bit values are centred. With byte 0x3A, bit 1 set and bit
            // 17 clear, j = 1 gives low 26 and upper 3, so the values are scale × 10 and scale ×
            // -13.
            output[j] = scale * static_cast<float>(low - 16);
            output[j + 16] = scale * static_cast<float>(upper - 16);
        }
    }
}

void dequantizeQ4(const uint8_t* block, bool withMinimum, float* output)
{
    // Same nibble order as q5 but with no fifth bits; without a minimum the values are centred by
    // 8, so nibble 3 gives scale × -5.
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
// Converts eight halves per step; the last count % 8 values go through the scalar conversion.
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
    // Adds the two 128-bit halves; two horizontal adds then leave the total of all eight lanes in
    // lane 0.
    __m128 low = _mm256_castps256_ps128(value);
    __m128 high = _mm256_extractf128_ps(value, 1);
    low = _mm_add_ps(low, high);
    low = _mm_hadd_ps(low, low);
    low = _mm_hadd_ps(low, low);
    return _mm_cvtss_f32(low);
}

#endif

// Keeps eight partial sums and adds them at the end, so the result can differ in its last bits
// from a plain left-to-right sum. A count of zero or less gives 0.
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
// Row products, vectorised. A weight row is read as blocks of 32 values (the
// quantized types' own blocks; 32 consecutive values for f32 and f16), each
// block decoded to floats in registers and multiplied with up to `Rows` input
// rows at once, so the weight row is read once per group of input rows. Every
// input row keeps four independent accumulators: one chain of dependent
// multiply-adds would wait on its own latency and leave the memory idle.

struct Float32Blocks {
    // blockBytes is the size of 32 values in each layout: 128 and 64 bytes for f32 and f16, 34 for
    // q8_0 (an f16 scale and 32 int8), and 22 and 24 for q5_0 and q5_1.
    static constexpr int blockBytes = 128;
};
struct Float16Blocks {
    static constexpr int blockBytes = 64;
};
struct Q8Blocks {
    static constexpr int blockBytes = 34;
};
struct Q5Blocks {
    static constexpr int blockBytes = 22;
};
struct Q5MinimumBlocks {
    static constexpr int blockBytes = 24;
};

// How far ahead of the kernel the weights are fetched into the second-level
// cache, in blocks (about 4 KiB): the rows are read once, in order, and the
// hardware alone keeps too few lines in flight while the kernel decodes.
template <class Blocks>
constexpr int64_t prefetchBlocks()
{
    // Rounded up: 32 blocks for f32, 64 for f16, 121 for q8_0 (4114 bytes), 187 for q5_0 and 171
    // for q5_1. Prefetches past the end of a row are only hints and do not fault.
    return (4096 + Blocks::blockBytes - 1) / Blocks::blockBytes;
}

// A block's f16 scale in every lane: one broadcast load and one conversion.
__attribute__((target("avx2,fma,f16c"))) inline __m256 broadcastHalfAvx2(const uint8_t* half)
{
    int16_t bits;
    // memcpy reads the two bytes without assuming alignment or aliasing; the eight copies of the
    // half convert to eight equal floats.
    std::memcpy(&bits, half, 2);
    return _mm256_cvtph_ps(_mm_set1_epi16(bits));
}

// The 32 fifth bits of a q5 block as 0x10 in each byte whose bit is set.
__attribute__((target("avx2,fma,f16c"))) inline __m256i q5HighBitsAvx2(const uint8_t* highBits)
{
    // set1_epi32 puts all four bytes of qh in each 128-bit lane, and the per-lane byte shuffle
    // then copies qh byte i / 8 into byte i, for i from 0 to 31.
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(readUint32(highBits))),
        _mm256_setr_epi64x(0x0000000000000000, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    // Byte i of this mask has bit i % 8 set, since the little-endian constant puts 0x01 in byte 0
    // and 0x80 in byte 7. Byte i therefore tests bit i of qh, and the comparison yields 0xFF where
    // that bit is set.
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
    return _mm256_and_si256(set, _mm256_set1_epi8(0x10));
}

// The 32 five-bit values of a q5 block as bytes 0..31, in value order.
__attribute__((target("avx2,fma,f16c"))) inline __m256i q5ValuesAvx2(const uint8_t* highBits, const uint8_t* nibbles)
{
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibbles));
    const __m128i low = _mm_and_si128(packed, _mm_set1_epi8(0x0f));
    // The 16-bit shift moves the high nibble down but also pulls in bits from the neighbouring
    // byte; the 0x0f mask clears them.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(packed, 4), _mm_set1_epi8(0x0f));
    // Low nibbles fill bytes 0..15 with values 0..15 and high nibbles fill bytes 16..31 with
    // values 16..31, the same order as dequantizeQ5.
    const __m256i nibbleValues = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    return _mm256_or_si256(nibbleValues, q5HighBitsAvx2(highBits));
}

template <class Blocks>
__attribute__((target("avx2,fma,f16c"))) inline void decodeBlockAvx2(const uint8_t* block, __m256 values[4])
{
    if constexpr (std::is_same_v<Blocks, Float32Blocks>) {
        for (int part = 0; part < 4; ++part) values[part] = _mm256_loadu_ps(reinterpret_cast<const float*>(block) + 8 * part);
    } else if constexpr (std::is_same_v<Blocks, Float16Blocks>) {
        for (int part = 0; part < 4; ++part) {
            values[part] = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part)));
        }
    } else {
        // q5_0 and q5_1 (q8_0 has its own kernel on prepared inputs).
        constexpr bool withMinimum = std::is_same_v<Blocks, Q5MinimumBlocks>;
        const __m256 scale = broadcastHalfAvx2(block);
        const uint8_t* highBits = block + (withMinimum ? 4 : 2);
        __m256i bytes = q5ValuesAvx2(highBits, highBits + 4);
        // Subtracting 16 in bytes is enough, since 0..31 becomes -16..15 and stays within int8.
        if constexpr (!withMinimum) bytes = _mm256_sub_epi8(bytes, _mm256_set1_epi8(16));
        const __m128i halves[2] = {_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1)};
        for (int part = 0; part < 4; ++part) {
            // Part 0 takes values 0..7 and part 1 takes values 8..15, from the half shifted right
            // by eight bytes; parts 2 and 3 take values 16..31. cvtepi8_epi32 sign-extends, which
            // the negative q5_0 values need.
            const __m128i eight = part % 2 == 0 ? halves[part / 2] : _mm_srli_si128(halves[part / 2], 8);
            const __m256i integers = _mm256_cvtepi8_epi32(eight);
            if constexpr (withMinimum) {
                values[part] = _mm256_fmadd_ps(scale, _mm256_cvtepi32_ps(integers), broadcastHalfAvx2(block + 2));
            } else {
                values[part] = _mm256_mul_ps(scale, _mm256_cvtepi32_ps(integers));
            }
        }
    }
}

template <class Blocks, int Rows>
__attribute__((target("avx2,fma,f16c"))) void multiplyBlocksAvx2(const uint8_t* weights, int64_t count,
                                                                 const float* input, int64_t inputStride,
                                                                 float* results)
{
    __m256 sums[Rows][4];
    for (int r = 0; r < Rows; ++r) {
        for (int part = 0; part < 4; ++part) sums[r][part] = _mm256_setzero_ps();
    }
    // Quantized rows have to hold whole blocks; only f32 and f16 rows get the remainder handled
    // after the loop.
    const int64_t blockCount = count / 32;
    for (int64_t b = 0; b < blockCount; ++b) {
        // Prefetches the block that lies prefetchBlocks ahead, one prefetch per 64-byte line: two
        // lines for an f32 block and one for any block of 64 bytes or less.
        const uint8_t* ahead = weights + (b + prefetchBlocks<Blocks>()) * Blocks::blockBytes;
        for (int offset = 0; offset < Blocks::blockBytes; offset += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + offset), _MM_HINT_T1);
        }
        __m256 values[4];
        decodeBlockAvx2<Blocks>(weights + b * Blocks::blockBytes, values);
        for (int r = 0; r < Rows; ++r) {
            // Block b pairs with input values b*32 to b*32+31 of each input row, and part k of the
            // decoded block pairs with the eight floats at 8*k.
            const float* x = input + r * inputStride + b * 32;
            for (int part = 0; part < 4; ++part) {
                sums[r][part] = _mm256_fmadd_ps(values[part], _mm256_loadu_ps(x + 8 * part), sums[r][part]);
            }
        }
    }
    for (int r = 0; r < Rows; ++r) {
        float total = horizontalSum(_mm256_add_ps(_mm256_add_ps(sums[r][0], sums[r][1]), _mm256_add_ps(sums[r][2], sums[r][3])));
        // Only f32 and f16 rows have values past the last whole block.
        for (int64_t j = blockCount * 32; j < count; ++j) {
            const float w = std::is_same_v<Blocks, Float32Blocks> ? reinterpret_cast<const float*>(weights)[j]
                                                                    : halfToFloat(readUint16(weights + 2 * j));
            total += w * input[r * inputStride + j];
        }
        results[r] = total;
    }
}

template <class Blocks>
__attribute__((target("avx2,fma,f16c"))) void multiplyRowAvx2(const uint8_t* weights, int64_t count, const float* input,
                                                              int64_t inputStride, int inputCount, float* results)
{
    // Input rows go through in pairs, so each decoded block feeds two rows; an odd last row uses
    // the single-row instance, and zero input rows do nothing.
    int base = 0;
    for (; base + 2 <= inputCount; base += 2) {
        multiplyBlocksAvx2<Blocks, 2>(weights, count, input + base * inputStride, inputStride, results + base);
    }
    if (base < inputCount) {
        multiplyBlocksAvx2<Blocks, 1>(weights, count, input + base * inputStride, inputStride, results + base);
    }
}

// q8_0 on 8-lane registers with inputs prepared as 16-bit integers: each
// half of a block is sixteen byte-by-word products summed in pairs, the two
// halves added as integers, converted once and scaled by the weight block's
// scale times the input block's.
template <int Rows>
__attribute__((target("avx2,fma,f16c"))) inline void multiplyQ8BlockAvx2(const uint8_t* block, const RowProductInput& input,
                                                                         int firstInput, int64_t b, __m256 sums[Rows])
{
    _mm_prefetch(reinterpret_cast<const char*>(block + prefetchBlocks<Q8Blocks>() * Q8Blocks::blockBytes), _MM_HINT_T1);
    // Values 0..15 and 16..31 of the block are sign-extended from int8 to int16 so that madd can
    // multiply them with the 16-bit inputs.
    const __m256i low = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 2)));
    const __m256i high = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 18)));
    const float weightScale = _cvtsh_ss(readUint16(block));
    for (int r = 0; r < Rows; ++r) {
        const int16_t* x = input.integerRow(firstInput + r) + b * 32;
        // madd_epi16 multiplies sixteen word pairs and adds each pair of neighbours into eight
        // int32. Adding the results of both halves gives the block's whole integer dot product,
        // spread over eight lanes.
        const __m256i pairs = _mm256_add_epi32(_mm256_madd_epi16(low, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x))),
                                               _mm256_madd_epi16(high, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 16))));
        // The float scale is applied once per block, after the integer sum, as the weight scale
        // times the input block's scale.
        const __m256 scale = _mm256_set1_ps(weightScale * input.integerScales(firstInput + r)[b]);
        sums[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(pairs), scale, sums[r]);
    }
}

template <int Rows>
__attribute__((target("avx2,fma,f16c"))) void multiplyQ8BlocksAvx2(const uint8_t* weights, int64_t weightRowCount,
                                                                  size_t rowBytes, int64_t blockCount,
                                                                  const RowProductInput& input, int firstInput, float* output,
                                                                  int64_t outputStride)
{
    constexpr int blockBytes = Q8Blocks::blockBytes;
    for (int64_t row = 0; row < weightRowCount; ++row) {
        // Weight rows are rowBytes apart, and the caller passes row(firstRow) as the start, so
        // `row` here counts from firstRow.
        const uint8_t* rowStart = weights + static_cast<size_t>(row) * rowBytes;
        // Two chains for every input row: even and odd blocks.
        __m256 even[Rows], odd[Rows];
        for (int r = 0; r < Rows; ++r) even[r] = odd[r] = _mm256_setzero_ps();
        int64_t b = 0;
        for (; b + 2 <= blockCount; b += 2) {
            multiplyQ8BlockAvx2<Rows>(rowStart + b * blockBytes, input, firstInput, b, even);
            multiplyQ8BlockAvx2<Rows>(rowStart + (b + 1) * blockBytes, input, firstInput, b + 1, odd);
        }
        // With an odd block count the last block joins the even chain.
        if (b < blockCount) multiplyQ8BlockAvx2<Rows>(rowStart + b * blockBytes, input, firstInput, b, even);
        // Stored transposed, at input row firstInput + r and weight row `row`; a row with no
        // blocks stores 0.
        for (int r = 0; r < Rows; ++r) output[(firstInput + r) * outputStride + row] = horizontalSum(_mm256_add_ps(even[r], odd[r]));
    }
}

void multiplyQ8RowsAvx2(const uint8_t* weights, int64_t weightRowCount, size_t rowBytes, int64_t count,
                        const RowProductInput& input, float* output, int64_t outputStride)
{
    // Only whole blocks are used, and this kernel has no remainder loop.
    const int64_t blockCount = count / 32;
    int base = 0;
    // Input rows are taken in pairs, with one row left over when the count is odd.
    for (; base + 2 <= input.rowCount(); base += 2) {
        multiplyQ8BlocksAvx2<2>(weights, weightRowCount, rowBytes, blockCount, input, base, output, outputStride);
    }
    if (base < input.rowCount()) multiplyQ8BlocksAvx2<1>(weights, weightRowCount, rowBytes, blockCount, input, base, output, outputStride);
}

// GCC 12's AVX-512 intrinsics start from undefined registers, which its own
// -Wuninitialized reports once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same with 16-lane registers: two blocks a step, so that one input row
// still has four independent chains; the tail of an f32 or f16 row is read
// with masked loads.
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline float horizontalSum512(__m512 value)
{
    const __m512 upper = _mm512_shuffle_f32x4(value, value, 0xEE);  // lanes 8..15 moved down
    // Folding the top 256 bits onto the bottom 256 reduces the sum to the eight-lane
    // horizontalSum.
    return horizontalSum(_mm256_add_ps(_mm512_castps512_ps256(value), _mm512_castps512_ps256(upper)));
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline __m512 broadcastHalfAvx512(const uint8_t* half)
{
    int16_t bits;
    std::memcpy(&bits, half, 2);
    // Sixteen copies of the half convert to sixteen equal floats.
    return _mm512_cvtph_ps(_mm256_set1_epi16(bits));
}

template <class Blocks>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline void decodeBlockAvx512(const uint8_t* block,
                                                                                                  __m512 values[2])
{
    if constexpr (std::is_same_v<Blocks, Float32Blocks>) {
        // Two 16-float loads cover the block's 32 values; block + 64 bytes is the seventeenth
        // float.
        values[0] = _mm512_loadu_ps(block);
        values[1] = _mm512_loadu_ps(block + 64);
    } else if constexpr (std::is_same_v<Blocks, Float16Blocks>) {
        values[0] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block)));
        values[1] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32)));
    } else {
        // q5_0 and q5_1 (q8_0 has its own kernel on 16-lane registers).
        constexpr bool withMinimum = std::is_same_v<Blocks, Q5MinimumBlocks>;
        const __m512 scale = broadcastHalfAvx512(block);
        const uint8_t* highBits = block + (withMinimum ? 4 : 2);
        // Bits 0..15 of qh belong to values 0..15 (part 0), and bits 16..31 belong to values
        // 16..31 (part 1).
        const uint32_t fifthBits = readUint32(highBits);
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(highBits + 4));
        const __m128i nibbles[2] = {_mm_and_si128(packed, _mm_set1_epi8(0x0f)),
                                    _mm_and_si128(_mm_srli_epi16(packed, 4), _mm_set1_epi8(0x0f))};
        for (int part = 0; part < 2; ++part) {
            // Bit 4 of each value from its bit of qh, by a masked add.
            const __mmask16 fifth = static_cast<__mmask16>(fifthBits >> (16 * part));
            // The nibbles are zero-extended here, and the q5_0 offset is applied later in 32-bit
            // lanes: nibble 10 with its bit set becomes 26 and then 10.
            __m512i integers = _mm512_cvtepu8_epi32(nibbles[part]);
            integers = _mm512_mask_add_epi32(integers, fifth, integers, _mm512_set1_epi32(16));
            if constexpr (withMinimum) {
                values[part] = _mm512_fmadd_ps(scale, _mm512_cvtepi32_ps(integers), broadcastHalfAvx512(block + 2));
            } else {
                integers = _mm512_sub_epi32(integers, _mm512_set1_epi32(16));
                values[part] = _mm512_mul_ps(scale, _mm512_cvtepi32_ps(integers));
            }
        }
    }
}

template <class Blocks, int Rows>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) void multiplyBlocksAvx512(
    const uint8_t* weights, int64_t count, const float* input, int64_t inputStride, float* results)
{
    __m512 sums[Rows][4];
    for (int r = 0; r < Rows; ++r) {
        for (int part = 0; part < 4; ++part) sums[r][part] = _mm512_setzero_ps();
    }
    const int64_t blockCount = count / 32;
    int64_t b = 0;
    // Two blocks per step: values 0 and 1 hold block b and values 2 and 3 hold block b + 1,
    // matched with 64 input floats at 16-float offsets.
    for (; b + 2 <= blockCount; b += 2) {
        const uint8_t* ahead = weights + (b + prefetchBlocks<Blocks>()) * Blocks::blockBytes;
        // Prefetches the step's two blocks that lie prefetchBlocks ahead, one per 64-byte line:
        // four lines for f32, two for f16 and one for q5.
        for (int offset = 0; offset < 2 * Blocks::blockBytes; offset += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + offset), _MM_HINT_T1);
        }
        __m512 values[4];
        decodeBlockAvx512<Blocks>(weights + b * Blocks::blockBytes, values);
        decodeBlockAvx512<Blocks>(weights + (b + 1) * Blocks::blockBytes, values + 2);
        for (int r = 0; r < Rows; ++r) {
            const float* x = input + r * inputStride + b * 32;
            for (int part = 0; part < 4; ++part) {
                sums[r][part] = _mm512_fmadd_ps(values[part], _mm512_loadu_ps(x + 16 * part), sums[r][part]);
            }
        }
    }
    // An odd last block fills only the first two accumulators.
    if (b < blockCount) {
        __m512 values[2];
        decodeBlockAvx512<Blocks>(weights + b * Blocks::blockBytes, values);
        for (int r = 0; r < Rows; ++r) {
            const float* x = input + r * inputStride + b * 32;
            for (int part = 0; part < 2; ++part) {
                sums[r][part] = _mm512_fmadd_ps(values[part], _mm512_loadu_ps(x + 16 * part), sums[r][part]);
            }
        }
    }
    if constexpr (std::is_same_v<Blocks, Float32Blocks> || std::is_same_v<Blocks, Float16Blocks>) {
        // Fewer than 32 values remain, so there are at most two steps; count 40 leaves j = 32,
        // left = 8 and mask 0xff. Masked-off lanes load as zero and add nothing, and because
        // masked loads do not touch them, nothing past the weight row or the input row is read.
        for (int64_t j = blockCount * 32; j < count; j += 16) {
            const int64_t left = count - j;
            const __mmask16 mask = left >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << left) - 1u);
            __m512 values;
            if constexpr (std::is_same_v<Blocks, Float32Blocks>) {
                values = _mm512_maskz_loadu_ps(mask, reinterpret_cast<const float*>(weights) + j);
            } else {
                values = _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, weights + 2 * j));
            }
            for (int r = 0; r < Rows; ++r) {
                // The tail reuses accumulator 2, which already holds main-loop sums; only the
                // final total matters.
                sums[r][2] = _mm512_fmadd_ps(values, _mm512_maskz_loadu_ps(mask, input + r * inputStride + j), sums[r][2]);
            }
        }
    }
    for (int r = 0; r < Rows; ++r) {
        results[r] = horizontalSum512(_mm512_add_ps(_mm512_add_ps(sums[r][0], sums[r][1]), _mm512_add_ps(sums[r][2], sums[r][3])));
    }
}

// q8_0 on 16-lane registers with inputs prepared as 16-bit integers: a block
// is 32 byte-by-word products summed in pairs by one instruction, converted
// to floats and scaled once by the weight block's scale times the input
// block's. The f16 scales of sixteen blocks are gathered and converted in one
// go (34 bytes apart, they would otherwise cost a broadcast and a conversion each).

// Four bytes at the start of each of the first sixteen blocks (its scale and
// two integers; only the low halves are used), or of fewer when `blockCount` is smaller.
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline __m512i gatherQ8ScalesAvx512(const uint8_t* blocks,
                                                                                                      int64_t blockCount)
{
    // Byte offsets 0, 34, 68 and so on locate blocks 0..15 of the row, and the gather reads four
    // bytes at each with scale 1.
    const __m512i offsets = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                               _mm512_set1_epi32(Q8Blocks::blockBytes));
    // Lanes past blockCount are masked off and return zero, so a short row is not read beyond its
    // last block.
    const __mmask16 present = static_cast<__mmask16>(blockCount >= 16 ? 0xffffu : (1u << blockCount) - 1u);
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), present, offsets, blocks, 1);
}

template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline void multiplyQ8BlockAvx512(
    const uint8_t* block, const int16_t* const integers[Rows], const float scales[Rows][16], int k, __m512 sums[Rows])
{
    _mm_prefetch(reinterpret_cast<const char*>(block + prefetchBlocks<Q8Blocks>() * Q8Blocks::blockBytes), _MM_HINT_T1);
    // All 32 int8 values are sign-extended to int16 in one register.
    const __m512i values = _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 2)));
    for (int r = 0; r < Rows; ++r) {
        // Sixteen int32 pair sums of block k in the current group, scaled by that block's combined
        // weight and input scale.
        const __m512i pairs = _mm512_madd_epi16(values, _mm512_loadu_si512(integers[r] + 32 * k));
        sums[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(pairs), _mm512_set1_ps(scales[r][k]), sums[r]);
    }
}

// `weightRowCount` rows of `blockCount` blocks, `rowBytes` apart, times input
// rows [firstInput, firstInput + Rows): output[input * outputStride + row].
template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) void multiplyQ8BlocksAvx512(
    const uint8_t* weights, int64_t weightRowCount, size_t rowBytes, int64_t blockCount, const RowProductInput& input,
    int firstInput, float* output, int64_t outputStride)
{
    constexpr int blockBytes = Q8Blocks::blockBytes;
    // With no blocks, zeros are stored and no gather is issued.
    if (blockCount == 0) {
        for (int64_t row = 0; row < weightRowCount; ++row) {
            for (int r = 0; r < Rows; ++r) output[(firstInput + r) * outputStride + row] = 0.0f;
        }
        return;
    }
    // The combined scales of the current group of sixteen blocks, for each input row; the aligned
    // store below needs the 64-byte alignment.
    alignas(64) float scales[Rows][16];
    const int16_t* integers[Rows];
    // The gather of the next sixteen scales (of this row or the next) is
    // issued before the current ones are used, so its latency is hidden.
    __m512i words = gatherQ8ScalesAvx512(weights, blockCount);
    for (int64_t row = 0; row < weightRowCount; ++row) {
        const uint8_t* rowStart = weights + static_cast<size_t>(row) * rowBytes;
        // Two chains for every input row: even and odd blocks.
        __m512 even[Rows], odd[Rows];
        for (int r = 0; r < Rows; ++r) even[r] = odd[r] = _mm512_setzero_ps();
        for (int64_t first = 0; first < blockCount; first += 16) {
            // group is 16 except in a row's last group: 40 blocks give groups of 16, 16 and 8.
            const int64_t group = blockCount - first < 16 ? blockCount - first : 16;
            const __mmask16 present = static_cast<__mmask16>(group >= 16 ? 0xffffu : (1u << group) - 1u);
            // words holds the gather issued for this group; narrowing keeps the low 16 bits of
            // each lane, which are the block scales, and converts them to floats.
            const __m512 weightScales = _mm512_cvtph_ps(_mm512_cvtepi32_epi16(words));
            for (int r = 0; r < Rows; ++r) {
                // Masked load: lanes past group read no input scale and become zero.
                const __m512 inputScales = _mm512_maskz_loadu_ps(present, input.integerScales(firstInput + r) + first);
                _mm512_store_ps(scales[r], _mm512_mul_ps(weightScales, inputScales));
                integers[r] = input.integerRow(firstInput + r) + first * 32;
            }
            // The next gather is issued only after words has been used above, because it
            // overwrites it. It fetches the next group of this row, or the first group of the next
            // weight row; after the last group of the last row nothing is fetched.
            if (first + 16 < blockCount) {
                words = gatherQ8ScalesAvx512(rowStart + (first + 16) * blockBytes, blockCount - first - 16);
            } else if (row + 1 < weightRowCount) {
                words = gatherQ8ScalesAvx512(rowStart + rowBytes, blockCount);
            }
            const uint8_t* groupStart = rowStart + first * blockBytes;
            int k = 0;
            // Block pairs alternate between the even and odd chains, so that two independent
            // chains run for each input row.
            for (; k + 2 <= group; k += 2) {
                multiplyQ8BlockAvx512<Rows>(groupStart + k * blockBytes, integers, scales, k, even);
                multiplyQ8BlockAvx512<Rows>(groupStart + (k + 1) * blockBytes, integers, scales, k + 1, odd);
            }
            if (k < group) multiplyQ8BlockAvx512<Rows>(groupStart + k * blockBytes, integers, scales, k, even);
        }
        for (int r = 0; r < Rows; ++r) output[(firstInput + r) * outputStride + row] = horizontalSum512(_mm512_add_ps(even[r], odd[r]));
    }
}

void multiplyQ8RowsAvx512(const uint8_t* weights, int64_t weightRowCount, size_t rowBytes, int64_t count,
                          const RowProductInput& input, float* output, int64_t outputStride)
{
    const int64_t blockCount = count / 32;
    int base = 0;
    // Four input rows per pass, so each weight block is loaded once for four rows. Rows is a
    // template count, hence the switch for 3, 2 or 1 leftover rows.
    for (; base + 4 <= input.rowCount(); base += 4) {
        multiplyQ8BlocksAvx512<4>(weights, weightRowCount, rowBytes, blockCount, input, base, output, outputStride);
    }
    switch (input.rowCount() - base) {
    case 3: multiplyQ8BlocksAvx512<3>(weights, weightRowCount, rowBytes, blockCount, input, base, output, outputStride); break;
    case 2: multiplyQ8BlocksAvx512<2>(weights, weightRowCount, rowBytes, blockCount, input, base, output, outputStride); break;
    case 1: multiplyQ8BlocksAvx512<1>(weights, weightRowCount, rowBytes, blockCount, input, base, output, outputStride); break;
    default: break;
    }
}

template <class Blocks>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) void multiplyRowAvx512(
    const uint8_t* weights, int64_t count, const float* input, int64_t inputStride, int inputCount, float* results)
{
    int base = 0;
    // Groups of four input rows, then the leftover 3, 2 or 1 rows through the matching instance.
    for (; base + 4 <= inputCount; base += 4) {
        multiplyBlocksAvx512<Blocks, 4>(weights, count, input + base * inputStride, inputStride, results + base);
    }
    switch (inputCount - base) {
    case 3: multiplyBlocksAvx512<Blocks, 3>(weights, count, input + base * inputStride, inputStride, results + base); break;
    case 2: multiplyBlocksAvx512<Blocks, 2>(weights, count, input + base * inputStride, inputStride, results + base); break;
    case 1: multiplyBlocksAvx512<Blocks, 1>(weights, count, input + base * inputStride, inputStride, results + base); break;
    default: break;
    }
}

#pragma GCC diagnostic pop

#endif

using RowProduct = void (*)(const uint8_t* weights, int64_t count, const float* input, int64_t inputStride,
                            int inputCount, float* results);

// The vectorised kernel for `type` on `kernel`, or null where only the portable loop exists.
RowProduct rowProductFor(TensorType type, RowKernel kernel)
{
#ifdef VELLUMARK_WHISPER_X86
    // Q8_0 has no row kernel: with prepared inputs the caller uses the q8 kernels, otherwise it
    // takes the portable loop. Q4_0, Q4_1 and any other type reach the default and take the
    // portable loop too.
    if (kernel == RowKernel::Avx512) {
        switch (type) {
        case TensorType::F32: return multiplyRowAvx512<Float32Blocks>;
        case TensorType::F16: return multiplyRowAvx512<Float16Blocks>;
        case TensorType::Q8_0: return nullptr;  // multiplyQ8RowsAvx512, on prepared inputs
        case TensorType::Q5_0: return multiplyRowAvx512<Q5Blocks>;
        case TensorType::Q5_1: return multiplyRowAvx512<Q5MinimumBlocks>;
        default: return nullptr;
        }
    }
    if (kernel == RowKernel::Avx2) {
        switch (type) {
        case TensorType::F32: return multiplyRowAvx2<Float32Blocks>;
        case TensorType::F16: return multiplyRowAvx2<Float16Blocks>;
        case TensorType::Q8_0: return nullptr;  // multiplyQ8RowsAvx2, on prepared inputs
        case TensorType::Q5_0: return multiplyRowAvx2<Q5Blocks>;
        case TensorType::Q5_1: return multiplyRowAvx2<Q5MinimumBlocks>;
        default: return nullptr;
        }
    }
#else
    (void)type;
    (void)kernel;
#endif
    // Without x86 there is no vectorised kernel, so every type takes the portable loop.
    return nullptr;
}

}  // namespace

void dequantizeRow(TensorType type, const uint8_t* source, int64_t valueCount, float* output)
{
    switch (type) {
    case TensorType::F32:
        // f32 rows are copied unchanged, four bytes per value.
        std::memcpy(output, source, static_cast<size_t>(valueCount) * 4);
        return;
    case TensorType::F16:
#ifdef VELLUMARK_WHISPER_X86
        // The f16c path runs only when the CPU reports AVX2, FMA and F16C at run time.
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
        // Only whole 32-value blocks are written, as for the other quantized types; values after
        // valueCount / 32 * 32 are left untouched.
        for (int64_t b = 0; b < valueCount / 32; ++b) {
            const uint8_t* block = source + b * 34;
            const float scale = halfToFloat(readUint16(block));
            for (int j = 0; j < 32; ++j) {
                // Each value is the block's f16 scale times its signed byte.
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
        // Rows are dequantized back to back, with row r at output + r * columnCount_.
        dequantizeRow(type_, row(firstRow + r), columnCount_, output + r * columnCount_);
    }
}

bool rowKernelSupported(RowKernel kernel)
{
    switch (kernel) {
    case RowKernel::Portable: return true;
    case RowKernel::Avx2: return cpuHasAvx2();
    case RowKernel::Avx512: return cpuHasAvx512();
    }
    // Kernel values outside the enumerators count as unsupported.
    return false;
}

RowKernel bestRowKernel()
{
    // Chosen once, on the first call, preferring AVX-512 over AVX2 over the portable loop.
    static const RowKernel best = cpuHasAvx512() ? RowKernel::Avx512 : cpuHasAvx2() ? RowKernel::Avx2 : RowKernel::Portable;
    return best;
}

void WeightMatrix::multiplyRows(int64_t firstRow, int64_t count, const float* input, int64_t inputStride,
                                int inputCount, float* output, int64_t outputStride) const
{
    multiplyRows(firstRow, count, input, inputStride, inputCount, output, outputStride, bestRowKernel());
}

void WeightMatrix::multiplyRows(int64_t firstRow, int64_t count, const float* input, int64_t inputStride,
                                int inputCount, float* output, int64_t outputStride, RowKernel kernel) const
{
    // The q8_0 kernels below read integerRow and integerScales, and they run only when
    // integerRow(0) is non-null after this preparation.
    RowProductInput prepared(input, inputStride, inputCount, columnCount_);
    prepared.prepareFor(type_, kernel);
    multiplyRows(firstRow, count, prepared, output, outputStride, kernel);
}

void WeightMatrix::multiplyRows(int64_t firstRow, int64_t count, const RowProductInput& input, float* output,
                                int64_t outputStride, RowKernel kernel) const
{
    // An unsupported kernel is replaced by the portable loop, so no instruction the CPU lacks is
    // executed.
    if (!rowKernelSupported(kernel)) kernel = RowKernel::Portable;
#ifdef VELLUMARK_WHISPER_X86
    if (type_ == TensorType::Q8_0 && (kernel == RowKernel::Avx512 || kernel == RowKernel::Avx2)) {
        if (input.integerRow(0) != nullptr) {
            if (kernel == RowKernel::Avx512) {
                // One call covers the whole row range and writes to output directly.
                multiplyQ8RowsAvx512(row(firstRow), count, rowBytes(), columnCount_, input, output, outputStride);
            } else {
                multiplyQ8RowsAvx2(row(firstRow), count, rowBytes(), columnCount_, input, output, outputStride);
            }
            return;
        }
        kernel = RowKernel::Portable;  // inputs not prepared for these kernels
    }
#endif
    const int64_t inputStride = input.stride();
    const int inputCount = input.rowCount();
    const RowProduct product = rowProductFor(type_, kernel);
    // A fixed buffer for one group of at most 64 input rows, which is why the input rows are
    // grouped below.
    float results[64];
    // Per-thread scratch for one dequantized weight row, reused across calls; threads that call at
    // the same time never share it.
    thread_local std::vector<float> rowBuffer;
    for (int64_t r = 0; r < count; ++r) {
        const uint8_t* weights = row(firstRow + r);
        // 150 input rows give groups of 64, 64 and 22.
        for (int base = 0; base < inputCount; base += 64) {
            const int group = inputCount - base < 64 ? inputCount - base : 64;
            const float* groupInput = input.rows() + base * inputStride;
            if (product != nullptr) {
                product(weights, columnCount_, groupInput, inputStride, group, results);
            } else {
                const float* values;
                // f32 weights are used in place; other types are dequantized into rowBuffer again
                // for each input group.
                if (type_ == TensorType::F32) {
                    values = reinterpret_cast<const float*>(weights);
                } else {
                    rowBuffer.resize(static_cast<size_t>(columnCount_));
                    dequantizeRow(type_, weights, columnCount_, rowBuffer.data());
                    values = rowBuffer.data();
                }
                for (int k = 0; k < group; ++k) {
                    results[k] = dotFloatGeneric(values, groupInput + k * inputStride, columnCount_);
                }
            }
            for (int k = 0; k < group; ++k) {
                // With firstRow 10, count 3, two input rows and outputStride 3, input 0's products
                // with weight rows 10..12 land in output[0..2] and input 1's in output[3..5].
                output[(base + k) * outputStride + r] = results[k];
            }
        }
    }
}

}  // namespace vellumark::whisper
