#pragma once
// Conversions of computed sample and frame positions to whole numbers that cannot
// overflow: configuration values and chunk offsets come from callers, and a product
// beyond the 64-bit range must not become undefined behaviour.
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvane::SampleArithmetic {

// Toward zero, saturating at the ends of the 64-bit range; NaN gives 0.
inline std::int64_t truncated(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts safely.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// To the nearest whole number, halves away from zero, saturating like `truncated`.
inline std::int64_t rounded(double value) { return truncated(std::round(value)); }

}  // namespace corvane::SampleArithmetic
