#pragma once
#include <span>
#include <string>
#include <vector>

namespace corvane {

struct AudioValidationResult {
  bool isValid;
  float durationSeconds;
  std::vector<std::string> issues;
};

// Plausibility checks a diarizer runs before spending model time. Neither fails.
struct AudioValidation {
  // Duration at 16 kHz and, in this order: "Audio too short (minimum 1 second)",
  // "No audio data", "Audio too quiet or silent" (RMS below 0.01).
  AudioValidationResult validateAudio(std::span<const float> samples) const;
  // Not empty, all finite, and an L2 norm above 0.1.
  bool validateEmbedding(const std::vector<float>& embedding) const;

 private:
  static float calculateRMSEnergy(std::span<const float> samples);
};

}  // namespace corvane
