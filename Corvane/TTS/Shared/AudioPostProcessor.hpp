#pragma once
#include <span>

// In-place filters for synthesized mono audio, all in 32-bit floating point.
namespace corvane::AudioPostProcessor {

// First-order RC high-pass; sample 0 is left as it is. Fewer than 2 samples: unchanged.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
// First-order RC low-pass starting from sample 0. Fewer than 2 samples: unchanged.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);
// High-shelf biquad (Audio EQ Cookbook, 2Q = 1.414) in transposed direct form II from a
// zero state; a negative `reductionDb` lowers the band above the corner. Fewer than 3
// samples: unchanged.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
// Rumble cut at 80 Hz, then de-essing at 6000 Hz when `deEssAmount` is negative, then
// smoothing at 10000 Hz when asked.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

}  // namespace corvane::AudioPostProcessor
