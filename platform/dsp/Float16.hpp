#pragma once
// IEEE 754 half precision, stored as its bit pattern. Models keep weights, caches and
// some outputs in half precision; the arithmetic always happens in 32-bit floats, so
// this type only converts and compares bits.
#include <cstddef>
#include <cstdint>

namespace platform::dsp {

struct Float16 {
  uint16_t bits = 0;

  Float16() = default;
  // Round to nearest, ties to even; infinities stay infinite and NaN stays NaN.
  explicit Float16(float value);
  static constexpr Float16 fromBits(uint16_t pattern) {
    Float16 half;
    half.bits = pattern;
    return half;
  }

  float toFloat() const;
  explicit operator float() const { return toFloat(); }

  friend bool operator==(Float16 a, Float16 b) { return a.bits == b.bits; }
};
static_assert(sizeof(Float16) == 2);

// Bulk conversions of `count` values between dense buffers (the source and destination
// must not overlap). They use the processor's half-precision conversion instructions when
// present and give bit-identical results to the scalar conversion above either way.
void convertFloat32ToFloat16(const float* source, Float16* destination, std::size_t count);
void convertFloat16ToFloat32(const Float16* source, float* destination, std::size_t count);

}  // namespace platform::dsp
