/*
 * Cleans up synthesized audio by rewriting the caller's buffer in place. The combined pass runs
 * the high-pass first, then the optional shelf, then the optional low-pass, each reading what the
 * previous one wrote. Filter state lives in locals, so each call starts afresh and a signal split
 * over several calls would not filter as one.
 */
#include "Corvane/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>

namespace corvane::AudioPostProcessor {

namespace {
constexpr float kTwoPi = 6.283185f;
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  const float rc = 1.0f / (cutoffHz * kTwoPi);
  const float dt = 1.0f / sampleRate;
  // Close to 1 for a low cutoff: at 24000 Hz and 80 Hz, rc is about 0.00199 and dt about
  // 0.0000417, giving about 0.979.
  const float alpha = rc / (dt + rc);
  float previousInput = samples[0], previousOutput = 0.0f;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const float x = samples[i];
    // The raw input is kept in x because samples[i] is overwritten below, and the next step needs
    // the unfiltered value.
    const float y = alpha * ((previousOutput + x) - previousInput);
    previousInput = x;
    previousOutput = y;
    samples[i] = y;
  }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  const float rc = 1.0f / (cutoffHz * kTwoPi);
  const float dt = 1.0f / sampleRate;
  const float alpha = dt / (dt + rc);
  float y = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    y = (1.0f - alpha) * y + alpha * samples[i];
    samples[i] = y;
  }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
  if (samples.size() < 3) return;
  // Dividing by 40 gives the square root of the shelf's gain: -6 dB gives about 0.708, and the top
  // of the band is scaled by its square, about 0.5.
  const float a = std::pow(10.0f, reductionDb / 40.0f);
  const float w0 = cutoffHz * kTwoPi / sampleRate;
  const float s = std::sin(w0), c = std::cos(w0);
  const float t = (s / 1.414f) * (std::sqrt(a) + std::sqrt(a));
  const float a0 = (a + 1) - (a - 1) * c + t;
  const float b0 = a * ((a + 1) + (a - 1) * c + t) / a0;
  const float b1 = -2 * a * ((a - 1) + (a + 1) * c) / a0;
  const float b2 = a * ((a + 1) + (a - 1) * c - t) / a0;
  const float a1 = 2 * ((a - 1) - (a + 1) * c) / a0;
  const float a2 = ((a + 1) - (a - 1) * c - t) / a0;
  float z1 = 0.0f, z2 = 0.0f;
  for (float& sample : samples) {
    const float x = sample;
    const float y = b0 * x + z1;
    // z1 takes the old z2, so it must be updated first.
    z1 = z2 + (b1 * x - a1 * y);
    z2 = b2 * x - a2 * y;
    sample = y;
  }
}

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
  removeRumble(samples, sampleRate, 80.0f);
  if (deEssAmount < 0) deEss(samples, sampleRate, 6000.0f, deEssAmount);
  if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

}  // namespace corvane::AudioPostProcessor
