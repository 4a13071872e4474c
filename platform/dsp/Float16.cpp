/*
 * Converts between 32-bit floats and half-precision bit patterns, one value at a time or in bulk.
 * The scalar routines work on the bits with integer arithmetic and serve the Float16 members. The
 * bulk functions let the vector routines convert as many whole groups of eight as they can when
 * the processor has the instructions, then finish the remainder, or the entire array, with the
 * scalar routines.
 */
#include "platform/dsp/Float16.hpp"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VESK_HAVE_X86 1
#endif

namespace platform::dsp {

namespace {

uint16_t floatToHalfBits(float value) {
  const uint32_t f = std::bit_cast<uint32_t>(value);
  const uint32_t sign = (f >> 16) & 0x8000u;
  const uint32_t absolute = f & 0x7fffffffu;
  if (absolute >= 0x7f800000u) {
    // Infinity stays infinity; NaN keeps its top payload bits and stays quiet.
    const uint32_t nan = absolute > 0x7f800000u ? (0x0200u | ((absolute >> 13) & 0x03ffu)) : 0u;
    return static_cast<uint16_t>(sign | 0x7c00u | nan);
  }
  // The bound is 65520, midway between the largest half, 65504, and 65536. Since 65504 has an odd
  // last bit, the tie rounds up, so the bound itself already becomes infinity.
  if (absolute >= 0x477ff000u) {  // rounds to a value beyond the largest half
    return static_cast<uint16_t>(sign | 0x7c00u);
  }
  if (absolute < 0x38800000u) {    // below the smallest normal half: subnormal or zero
    // The bound is 2^−25. That exact value passes on to the rounding below, where it ties with an
    // even 0 and still gives zero.
    if (absolute < 0x33000000u) {  // below half of the smallest subnormal
      return static_cast<uint16_t>(sign);
    }
    const uint32_t exponent = absolute >> 23;
    const uint32_t mantissa = (absolute & 0x007fffffu) | 0x00800000u;
    const uint32_t shift = 126u - exponent;  // 14..24
    // Counts the value in units of 2^−24, the smallest subnormal: 2^−24 has exponent 103, so the
    // shift is 23 and half is 1.
    uint32_t half = mantissa >> shift;
    const uint32_t remainder = mantissa & ((1u << shift) - 1u);
    const uint32_t halfway = 1u << (shift - 1u);
    if (remainder > halfway || (remainder == halfway && (half & 1u))) {
      // May reach 0x0400, which is correctly the smallest normal half.
      ++half;
    }
    return static_cast<uint16_t>(sign | half);
  }
  // 1.0f is 0x3f800000; subtracting leaves 0x07800000, and the shift gives 0x3c00, which is 1.0 as
  // a half.
  uint32_t half = ((absolute - 0x38000000u) >> 13);  // rebias exponent from 127 to 15
  const uint32_t remainder = absolute & 0x1fffu;
  if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) {
    ++half;  // may carry into the exponent, which is the right result
  }
  return static_cast<uint16_t>(sign | half);
}

float halfBitsToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  const uint32_t exponent = (h >> 10) & 0x1fu;
  uint32_t mantissa = h & 0x03ffu;
  uint32_t f;
  if (exponent == 0x1fu) {
    f = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the difference between the two exponent biases, 127 and 15.
    f = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    f = sign;
  } else {
    // Subnormals have no implicit leading 1, so the mantissa is shifted until one appears at bit
    // 10, lowering the exponent each time. Mantissa 1 takes ten shifts, ending at e = 103, which
    // is 2^−24.
    uint32_t e = 113u;
    while ((mantissa & 0x0400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    f = sign | (e << 23) | ((mantissa & 0x03ffu) << 13);
  }
  return std::bit_cast<float>(f);
}

#ifdef VESK_HAVE_X86
bool hasF16c() {
  static const bool supported = __builtin_cpu_supports("f16c") && __builtin_cpu_supports("avx");
  return supported;
}

// Call only after hasF16c() returns true, as the attribute permits instructions other processors
// lack. Returns how many values were converted: for 29 it does 16, then 8, and returns 24.
__attribute__((target("avx,f16c"))) std::size_t toHalfF16c(const float* source, Float16* destination,
                                                           std::size_t count) {
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    // Rounding is fixed in the instruction, so the thread's current rounding mode has no
    // influence.
    const __m128i a = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
    const __m128i b = _mm256_cvtps_ph(_mm256_loadu_ps(source + i + 8), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 8), b);
  }
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), a);
  }
  return i;
}

__attribute__((target("avx,f16c"))) std::size_t toFloatF16c(const Float16* source, float* destination,
                                                            std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(a));
  }
  return i;
}
#endif

}  // namespace

Float16::Float16(float value) : bits(floatToHalfBits(value)) {}

float Float16::toFloat() const { return halfBitsToFloat(bits); }

void convertFloat32ToFloat16(const float* source, Float16* destination, std::size_t count) {
  std::size_t done = 0;
#ifdef VESK_HAVE_X86
  if (hasF16c()) {
    done = toHalfF16c(source, destination, count);
  }
#endif
  // Starts at 0 when no vector routine ran, otherwise handles at most seven leftover values.
  for (std::size_t i = done; i < count; ++i) {
    destination[i].bits = floatToHalfBits(source[i]);
  }
}

void convertFloat16ToFloat32(const Float16* source, float* destination, std::size_t count) {
  std::size_t done = 0;
#ifdef VESK_HAVE_X86
  if (hasF16c()) {
    done = toFloatF16c(source, destination, count);
  }
#endif
  for (std::size_t i = done; i < count; ++i) {
    destination[i] = halfBitsToFloat(source[i].bits);
  }
}

}  // namespace platform::dsp
