/*
 * Maps each of the seven stages to its name, bundle, processors and timing slot. A stage is in
 * effect a position from 0 to 6, and the tables here are read by that position. They must all
 * follow the order of the Case enum: a new or moved stage means changing every table and both
 * braced unit lists together.
 */
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezStage.hpp"

#include "Corvane/Shared/SystemInfo.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezModelNames.hpp"

namespace corvane {

// The match is exact and case-sensitive, so "postAlbert" is found and "postalbert" gives nothing.
std::optional<VaroreDezStage> VaroreDezStage::fromRawValue(std::string_view text) {
  for (const VaroreDezStage& stage : allCases())
    if (stage.rawValue() == text) return stage;
  return std::nullopt;
}

const std::array<VaroreDezStage, 7>& VaroreDezStage::allCases() {
  static const std::array<VaroreDezStage, 7> cases{albert, postAlbert, alignment, prosody, noise, vocoder, tail};
  return cases;
}

std::string_view VaroreDezStage::rawValue() const {
  // Read by position: noise has index 4 and so takes the fifth name.
  static constexpr std::array<std::string_view, 7> names{"albert", "postAlbert", "alignment", "prosody",
                                                         "noise",  "vocoder",    "tail"};
  return names[index()];
}

const std::string& VaroreDezStage::bundleName() const {
  namespace Names = ModelNames::VaroreDez;
  // Holds pointers to the constants, so the returned reference names the constant itself and not a
  // temporary.
  static const std::array<const std::string*, 7> names{&Names::albert,  &Names::postAlbert, &Names::alignment,
                                                       &Names::prosody, &Names::noise,      &Names::vocoder,
                                                       &Names::tail};
  return *names[index()];
}

namespace {

using Units = platform::ml::MLComputeUnits;

VaroreDezComputeUnits neuralEngineWith(Units noiseAndTail) {
  const Units ane = Units::cpuAndNeuralEngine;
  // Noise is the fifth place and tail the seventh, matching the member order of the struct.
  return {ane, ane, ane, ane, noiseAndTail, ane, noiseAndTail};
}

VaroreDezComputeUnits uniform(Units units) { return {units, units, units, units, units, units, units}; }

}  // namespace

VaroreDezComputeUnits VaroreDezComputeUnits::default_() { return default_(SystemInfo::operatingSystemVersion().major); }
VaroreDezComputeUnits VaroreDezComputeUnits::default_(int systemMajorVersion) {
  // Version 26 puts noise and tail on cpuAndGPU, version 27 on cpuOnly.
  return neuralEngineWith(systemMajorVersion < 27 ? Units::cpuAndGPU : Units::cpuOnly);
}
VaroreDezComputeUnits VaroreDezComputeUnits::allAne() { return uniform(Units::cpuAndNeuralEngine); }
VaroreDezComputeUnits VaroreDezComputeUnits::cpuAndGpu() { return uniform(Units::cpuAndGPU); }
VaroreDezComputeUnits VaroreDezComputeUnits::cpuOnly() { return uniform(Units::cpuOnly); }
VaroreDezComputeUnits VaroreDezComputeUnits::aneTailGpu() { return neuralEngineWith(Units::cpuAndGPU); }
VaroreDezComputeUnits VaroreDezComputeUnits::aneTailCpu() { return neuralEngineWith(Units::cpuOnly); }

VaroreDezComputeUnits VaroreDezComputeUnits::fromPreset(TtsComputeUnitPreset preset) {
  switch (preset.value()) {
    case TtsComputeUnitPreset::Case::default_:
      return default_();
    case TtsComputeUnitPreset::Case::allAne:
      return allAne();
    case TtsComputeUnitPreset::Case::cpuAndGpu:
      return cpuAndGpu();
    case TtsComputeUnitPreset::Case::cpuOnly:
      return cpuOnly();
    case TtsComputeUnitPreset::Case::aneTailGpu:
      return aneTailGpu();
  }
  // Reached only by a value outside the listed cases.
  return default_();
}

VaroreDezComputeUnits::Units VaroreDezComputeUnits::forStage(VaroreDezStage stage) const {
  const std::array<Units, 7> units{albert, postAlbert, alignment, prosody, noise, vocoder, tail};
  return units[stage.index()];
}

double& VaroreDezStageTimings::forStage(VaroreDezStage stage) {
  // Pointers to the members, so that assigning through the returned reference changes this object
  // and not a copy.
  std::array<double*, 7> slots{&albert, &postAlbert, &alignment, &prosody, &noise, &vocoder, &tail};
  return *slots[stage.index()];
}

// Sums the predictions only; array conversion and checks between stages are not counted.
double VaroreDezStageTimings::totalMs() const {
  return albert + postAlbert + alignment + prosody + noise + vocoder + tail;
}

}  // namespace corvane
