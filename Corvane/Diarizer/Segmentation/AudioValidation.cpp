/*
 * Judges audio and embeddings by plain arithmetic and hands problems back as data.
 */
#include "Corvane/Diarizer/Segmentation/AudioValidation.hpp"

#include <cmath>

namespace corvane {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) const {
  AudioValidationResult result{false, static_cast<float>(samples.size()) / 16000.0f, {}};
  // The tests are independent, so an empty span, with 0 s and zero energy, collects all three
  // issues.
  if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
  if (samples.empty()) result.issues.emplace_back("No audio data");
  if (calculateRMSEnergy(samples) < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
  result.isValid = result.issues.empty();
  return result;
}

bool AudioValidation::validateEmbedding(const std::vector<float>& embedding) const {
  if (embedding.empty()) return false;
  float sum = 0;
  for (float value : embedding) {
    // An infinite value would otherwise pass the norm test below.
    if (!std::isfinite(value)) return false;
    sum += value * value;
  }
  return std::sqrt(sum) > 0.1f;
}

float AudioValidation::calculateRMSEnergy(std::span<const float> samples) {
  // Avoids 0 / 0, whose NaN would not compare below the silence limit.
  if (samples.empty()) return 0;
  float sum = 0;
  for (float sample : samples) sum += sample * sample;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace corvane
