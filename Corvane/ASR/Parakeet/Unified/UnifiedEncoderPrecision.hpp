#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace corvane {

// Precision of the unified recognizer's encoder: the 8-bit or the 16-bit float bundle.
enum class UnifiedEncoderPrecision { int8, fp16 };

// "int8" or "fp16".
constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// An exact, case-sensitive match of a raw value.
constexpr std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRawValue(std::string_view text) {
  if (text == "int8") return UnifiedEncoderPrecision::int8;
  if (text == "fp16") return UnifiedEncoderPrecision::fp16;
  return std::nullopt;
}

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{UnifiedEncoderPrecision::int8,
                                                                                    UnifiedEncoderPrecision::fp16};

}  // namespace corvane
