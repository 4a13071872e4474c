/*
 * Maps compute-unit presets to and from their text forms through one constant table. Parsing scans
 * the rows and compares text, while the accessors index straight to a row by the enum's value. The
 * returned views point at string literals, so they stay valid for the whole run.
 */
#include "Corvane/TTS/Shared/TtsTypes.hpp"

#include <array>
#include <string>

#include "Corvane/Shared/IcuStrings.hpp"

namespace corvane {

namespace {

struct PresetRow {
  TtsComputeUnitPreset::Case value;
  std::string_view rawValue;
  std::string_view cliValue;
  std::array<std::string_view, 3> spellings;  // unused places are empty
  std::optional<platform::ml::MLComputeUnits> uniformUnits;
};

using Units = platform::ml::MLComputeUnits;
using PresetCase = TtsComputeUnitPreset::Case;

// Rows must stand in the order of the Case enumerators, because rowOf uses the value as an index;
// a row out of place would give a preset another one's names and units.
const std::array<PresetRow, 5>& presetRows() {
  static const std::array<PresetRow, 5> rows = {{
      {PresetCase::default_, "default", "default", {"default", "", ""}, std::nullopt},
      {PresetCase::allAne, "allAne", "all-ane", {"all-ane", "ane", "neural-engine"}, Units::cpuAndNeuralEngine},
      {PresetCase::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", {"cpu-and-gpu", "cpuandgpu", "gpu"}, Units::cpuAndGPU},
      {PresetCase::cpuOnly, "cpuOnly", "cpu-only", {"cpu-only", "cpu", "cpuonly"}, Units::cpuOnly},
      {PresetCase::aneTailGpu, "aneTailGpu", "ane-tail-gpu", {"ane-tail-gpu", "anetailgpu", "m5"}, std::nullopt},
  }};
  return rows;
}

const PresetRow& rowOf(PresetCase value) { return presetRows()[static_cast<std::size_t>(value)]; }

}  // namespace

// "GPU" is lowered to "gpu" and gives cpuAndGpu. Raw values are not all accepted here: "allAne"
// becomes "allane", which matches no spelling.
std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromCliValue(std::string_view text) {
  const std::string lowered = IcuStrings::lowercased(text);
  for (const auto& row : presetRows()) {
    for (const auto spelling : row.spellings) {
      // Without the empty check, an empty text would match the unused places of the default row.
      if (!spelling.empty() && spelling == lowered) return TtsComputeUnitPreset(row.value);
    }
  }
  return std::nullopt;
}

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromRawValue(std::string_view text) {
  for (const auto& row : presetRows()) {
    if (row.rawValue == text) return TtsComputeUnitPreset(row.value);
  }
  return std::nullopt;
}

const std::vector<TtsComputeUnitPreset>& TtsComputeUnitPreset::allCases() {
  // Kept by hand beside the table, so a new preset has to be added in both.
  static const std::vector<TtsComputeUnitPreset> cases = {default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu};
  return cases;
}

std::string_view TtsComputeUnitPreset::rawValue() const { return rowOf(value_).rawValue; }
std::string_view TtsComputeUnitPreset::cliValue() const { return rowOf(value_).cliValue; }
std::optional<platform::ml::MLComputeUnits> TtsComputeUnitPreset::uniformUnits() const {
  return rowOf(value_).uniformUnits;
}

}  // namespace corvane
