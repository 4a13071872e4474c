#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane/TTS/Shared/TtsTypes.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The seven models of the engine, in the order they load and run.
class VaroreDezStage {
 public:
  enum class Case { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

  constexpr VaroreDezStage(Case value) : value_(value) {}

  // Exactly one of the seven raw values; nothing otherwise.
  static std::optional<VaroreDezStage> fromRawValue(std::string_view text);
  static const std::array<VaroreDezStage, 7>& allCases();

  Case value() const { return value_; }
  std::size_t index() const { return static_cast<std::size_t>(value_); }
  // "albert", "postAlbert", "alignment", "prosody", "noise", "vocoder", "tail".
  std::string_view rawValue() const;
  // "KokoroAlbert.mlmodelc", ...; only the noise bundle carries a version ("KokoroNoise_v2").
  const std::string& bundleName() const;

  bool operator==(const VaroreDezStage& other) const { return value_ == other.value_; }

  static const VaroreDezStage albert, postAlbert, alignment, prosody, noise, vocoder, tail;

 private:
  Case value_;
};

inline constexpr VaroreDezStage VaroreDezStage::albert{Case::albert};
inline constexpr VaroreDezStage VaroreDezStage::postAlbert{Case::postAlbert};
inline constexpr VaroreDezStage VaroreDezStage::alignment{Case::alignment};
inline constexpr VaroreDezStage VaroreDezStage::prosody{Case::prosody};
inline constexpr VaroreDezStage VaroreDezStage::noise{Case::noise};
inline constexpr VaroreDezStage VaroreDezStage::vocoder{Case::vocoder};
inline constexpr VaroreDezStage VaroreDezStage::tail{Case::tail};

// The processors of each stage.
struct VaroreDezComputeUnits {
  using Units = platform::ml::MLComputeUnits;

  Units albert, postAlbert, alignment, prosody, noise, vocoder, tail;

  // Noise and tail on cpuAndGPU below system version 27 and on cpuOnly from 27 on, the rest
  // on cpuAndNeuralEngine; reads the running system's version each time.
  static VaroreDezComputeUnits default_();
  static VaroreDezComputeUnits default_(int systemMajorVersion);
  static VaroreDezComputeUnits allAne();
  static VaroreDezComputeUnits cpuAndGpu();
  static VaroreDezComputeUnits cpuOnly();
  static VaroreDezComputeUnits aneTailGpu();
  static VaroreDezComputeUnits aneTailCpu();
  static VaroreDezComputeUnits fromPreset(TtsComputeUnitPreset preset);

  Units forStage(VaroreDezStage stage) const;

  bool operator==(const VaroreDezComputeUnits&) const = default;
};

// The time of each stage's prediction in milliseconds, in stage order.
struct VaroreDezStageTimings {
  double albert = 0, postAlbert = 0, alignment = 0, prosody = 0, noise = 0, vocoder = 0, tail = 0;

  double& forStage(VaroreDezStage stage);
  double totalMs() const;

  bool operator==(const VaroreDezStageTimings&) const = default;
};

// One synthesis: 24 kHz mono samples as the tail stage returned them, with what produced them.
struct VaroreDezSynthesisResult {
  std::vector<float> samples;
  int sampleRate = 24000;
  // Input ids, the two boundary ids included.
  int encoderTokens = 0;
  // Sum of the predicted durations.
  int acousticFrames = 0;
  std::vector<std::int32_t> inputIds;
  // Frames per token, after rounding and clamping.
  std::vector<std::int32_t> predictedDurations;
  VaroreDezStageTimings timings;

  double durationSeconds() const { return static_cast<double>(samples.size()) / sampleRate; }
};

}  // namespace corvane
