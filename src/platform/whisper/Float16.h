/*
 * Converts between IEEE-754 half and single precision by moving the sign, exponent and mantissa
 * fields. Separate branches handle zero and subnormals, infinity and NaN, overflow and underflow,
 * and floatToHalf rounds to nearest, ties to even. The two readers assemble little-endian integers
 * byte by byte, so they work whatever the host byte order or the pointer's alignment.
 */
#pragma once

// IEEE-754 binary16 conversions (subnormals, infinities and NaN handled).

#include <cstdint>
#include <cstring>

namespace vellumark::whisper {

inline float halfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1fu;
    const uint32_t mantissa = half & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal: value = mantissa * 2^-24.
            float value = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
            std::memcpy(&bits, &value, 4);
            bits |= sign;
        }
    } else if (exponent == 31) {
        // Exponent 31 becomes float's all-ones exponent with the mantissa kept, so NaN stays NaN
        // and a zero mantissa stays infinity.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        // Rebias from 15 to 127 (a difference of 112) and widen the 10-bit mantissa to 23 bits;
        // 0x3c00 has exponent 15 and becomes 127<<23, which is 1.0f.
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    }
    float result;
    std::memcpy(&result, &bits, 4);
    return result;
}

// Round to nearest even.
inline uint16_t floatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t exponent = (bits >> 23) & 0xffu;
    uint32_t mantissa = bits & 0x7fffffu;
    if (exponent == 0xff) {
        // Infinity stays infinity; any NaN gets the quiet bit, because its low mantissa bits could
        // all vanish in the narrowing.
        return static_cast<uint16_t>(sign | 0x7c00u | (mantissa ? 0x200u : 0u));
    }
    const int32_t halfExponent = static_cast<int32_t>(exponent) - 127 + 15;
    // Too large for half: signed infinity.
    if (halfExponent >= 31) {
        return static_cast<uint16_t>(sign | 0x7c00u);
    }
    if (halfExponent <= 0) {
        // Below 2^-25 even rounding cannot reach the lowest subnormal, so the result is signed
        // zero.
        if (halfExponent < -10) {
            return sign;
        }
        mantissa |= 0x800000u;
        // Restoring the implicit bit and shifting by 14 − halfExponent counts the value in units
        // of 2^-24: halfExponent 0 shifts by 14, -10 by 24.
        const uint32_t shift = static_cast<uint32_t>(14 - halfExponent);
        uint32_t halfMantissa = mantissa >> shift;
        const uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const uint32_t halfway = 1u << (shift - 1);
        // A tie goes to the even mantissa. A carry to 0x400 yields the smallest normal half, which
        // this bit layout already encodes.
        if (remainder > halfway || (remainder == halfway && (halfMantissa & 1u))) {
            ++halfMantissa;
        }
        return static_cast<uint16_t>(sign | halfMantissa);
    }
    uint32_t result = (static_cast<uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    const uint32_t remainder = mantissa & 0x1fffu;
    // Of the 13 dropped bits, more than 0x1000 rounds up, and exactly 0x1000 rounds up only when
    // the kept result is odd.
    if (remainder > 0x1000u || (remainder == 0x1000u && (result & 1u))) {
        ++result;  // may carry into the exponent, which is still correct
    }
    return static_cast<uint16_t>(sign | result);
}

inline uint16_t readUint16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t readUint32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

}  // namespace vellumark::whisper
