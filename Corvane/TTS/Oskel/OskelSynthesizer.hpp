#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Corvane/Shared/SplitMix64.hpp"
#include "Corvane/TTS/Oskel/OskelVariant.hpp"

namespace corvane {

class OskelModelStore;

// Standard-normal values from a seed, the same on every machine: SplitMix64 draws x made
// uniform in (0, 1] as ((x >> 40) + 1) / 2^24, paired by the Box–Muller transform in 32-bit
// floats (the cosine value first, then the sine value). Seed 0 stands for the generator's
// increment 0x9E3779B97F4A7C15.
class OskelNoiseSource {
 public:
  explicit OskelNoiseSource(std::uint64_t seed);
  float nextGaussian();

 private:
  float nextUniform();

  SplitMix64 generator_;
  std::optional<float> spare_;
};

// Speaks one chunk of interspersed token ids: the encoder gives each token a mean and
// deviation per latent channel and a log-duration; the tokens are expanded to frames by
// their durations, a seeded Gaussian latent is drawn around the means, and the synthesizer
// of the smallest bucket that holds every frame turns it into 24 kHz audio, cut to 256
// samples per frame, faded in and out over 5 ms and clamped to [-1, 1]. Holds no state of
// its own; calls may run at once against one store.
struct OskelSynthesizer {
  std::shared_ptr<OskelModelStore> store;
  OskelVariant variant;

  // The same ids, settings and seed give the same latent. Throws OskelError:
  // inputProcessingFailed for 0 or more than 512 tokens, a `speed` that is not positive and
  // finite or a `noiseScale` that is not finite, a duration that is not a finite whole
  // number of frames, and a zero total duration; notInitialized; durationOverflow above
  // 2048 frames; predictionFailed for a failed prediction or an output that is missing, not
  // of a float type or of the wrong size; and the store's bucket errors.
  std::vector<float> synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                std::uint64_t noiseSeed) const;

  // Refuses what `synthesize` refuses of its settings.
  static void validateSettings(float noiseScale, float speed);
  // Over L = min(N / 2, 120) samples at each end, sample i and sample N − 1 − i are scaled by
  // i / L; fewer than 2 samples stay as they are.
  static void edgeFade(std::span<float> samples);
};

}  // namespace corvane
