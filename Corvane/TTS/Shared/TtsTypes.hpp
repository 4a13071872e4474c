#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The synthesis engine families, for callers that name one. Nothing in the library
// selects on it.
enum class TtsBackend { pocketTts, varoreDez, styletts2, supertonic3, luxtts, neuTts, oskel };

// A compute-unit choice as a command line spells it. `uniformUnits` is the one setting a
// preset applies to every model stage alike; `default_` and `aneTailGpu` stand for a
// per-stage choice that each engine makes itself, so they have none.
class TtsComputeUnitPreset {
 public:
  enum class Case { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

  constexpr TtsComputeUnitPreset(Case value) : value_(value) {}

  // The text lower-cased as a whole, then matched exactly against the accepted spellings
  // ("gpu", "cpu-only", "m5", ...); nothing is trimmed. Nothing for an unknown spelling.
  static std::optional<TtsComputeUnitPreset> fromCliValue(std::string_view text);
  // Exact, case-sensitive match of a raw value ("default", "allAne", ...).
  static std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view text);
  static const std::vector<TtsComputeUnitPreset>& allCases();

  Case value() const { return value_; }
  std::string_view rawValue() const;
  // The canonical spelling: "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
  std::string_view cliValue() const;
  std::optional<platform::ml::MLComputeUnits> uniformUnits() const;

  bool operator==(const TtsComputeUnitPreset& other) const { return value_ == other.value_; }

  static const TtsComputeUnitPreset default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu;

 private:
  Case value_;
};

inline constexpr TtsComputeUnitPreset TtsComputeUnitPreset::default_{Case::default_};
inline constexpr TtsComputeUnitPreset TtsComputeUnitPreset::allAne{Case::allAne};
inline constexpr TtsComputeUnitPreset TtsComputeUnitPreset::cpuAndGpu{Case::cpuAndGpu};
inline constexpr TtsComputeUnitPreset TtsComputeUnitPreset::cpuOnly{Case::cpuOnly};
inline constexpr TtsComputeUnitPreset TtsComputeUnitPreset::aneTailGpu{Case::aneTailGpu};

namespace TtsConstants {
// The voice recommended when a caller names none.
inline constexpr std::string_view recommendedVoice = "af_heart";
}  // namespace TtsConstants

}  // namespace corvane

// Presets hash by their raw value.
template <>
struct std::hash<corvane::TtsComputeUnitPreset> {
  std::size_t operator()(const corvane::TtsComputeUnitPreset& preset) const noexcept {
    return std::hash<std::string_view>{}(preset.rawValue());
  }
};
