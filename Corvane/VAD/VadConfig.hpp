#pragma once
#include <optional>

#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// Settings of the Silero-style detector.
struct VadConfig {
  // A chunk whose speech probability is at or above this counts as voice; also the
  // positive threshold of segmentation and streaming when no negative threshold is set.
  float defaultThreshold = 0.85f;
  // Carried for callers; the detector does not read it.
  bool debugMode = false;
  platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;

  static VadConfig default_() { return {}; }
  bool operator==(const VadConfig&) const = default;
};

// The hysteresis pair: a chunk at or above `positive` is speech, one below `negative`
// is silence, one between keeps whatever is pending.
struct VadThresholds {
  float positive;
  float negative;
};

// Rules that turn per-chunk speech probabilities into segments and streaming events.
// Durations are in seconds. The memberwise constructor refuses values that break the
// rules of `validate()`; the fields stay assignable, and every operation that takes
// a configuration validates it again before use.
struct VadSegmentationConfig {
  double minSpeechDuration = 0.15;
  double minSilenceDuration = 0.75;
  // Positive infinity: no limit.
  double maxSpeechDuration = 14.0;
  double speechPadding = 0.1;
  float silenceThresholdForSplit = 0.3f;
  std::optional<float> negativeThreshold;
  float negativeThresholdOffset = 0.15f;
  double minSilenceAtMaxSpeech = 0.098;
  bool useMaxPossibleSilenceAtMaxSpeech = true;

  VadSegmentationConfig() = default;
  // Throws VadError::invalidConfiguration as `validate()` does.
  VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                        double speechPadding, float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                        float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                        bool useMaxPossibleSilenceAtMaxSpeech);

  static VadSegmentationConfig default_() { return {}; }

  // Throws VadError::invalidConfiguration naming the first field out of range. A value that is
  // not a number is out of every range; durations other than the maximum must also be
  // finite, so that they convert to sample counts.
  void validate() const;

  // `negativeThreshold` when set; otherwise `baseThreshold − negativeThresholdOffset`,
  // raised to 0.01 when it is at most 0.01.
  float effectiveNegativeThreshold(float baseThreshold) const;
  // With a negative threshold set: (negative + offset, capped at 1, negative); otherwise
  // (detectorThreshold, effectiveNegativeThreshold(detectorThreshold)).
  VadThresholds thresholds(float detectorThreshold) const;

  bool operator==(const VadSegmentationConfig&) const = default;
};

}  // namespace corvane
