#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace corvane {

// Weight precision of the Canary recognizer's encoder and decoder; each has its own
// bundle in the model repository.
enum class CanaryPrecision { int4, fp16, int8 };

// "int4", "fp16" or "int8".
constexpr std::string_view rawValue(CanaryPrecision precision) {
  switch (precision) {
    case CanaryPrecision::int4:
      return "int4";
    case CanaryPrecision::fp16:
      return "fp16";
    case CanaryPrecision::int8:
      break;
  }
  return "int8";
}

// An exact, case-sensitive match of a raw value.
constexpr std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) {
  for (CanaryPrecision precision : {CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8})
    if (rawValue(precision) == text) return precision;
  return std::nullopt;
}

inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions{CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                    CanaryPrecision::int8};

}  // namespace corvane
