#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

// PocketTTS's own generator. The offline diarizer's k-means has a generator of the same
// name with another algorithm (`KMeansClustering::SeededRNG`, a linear congruential
// one); the namespace keeps them apart.
namespace corvane::PocketTts {

// xoshiro256** seeded by SplitMix64: the deterministic source of the flow decoder's
// noise, so that one seed, text and voice always give the same audio. A value type:
// a copy continues the same sequence on its own.
class SeededRNG {
 public:
  using result_type = std::uint64_t;

  // The four state words are the first four outputs of SplitMix64 counting from `seed`
  // (seed 0 is valid and gives four non-zero words).
  explicit SeededRNG(std::uint64_t seed);

  // One xoshiro256** step.
  std::uint64_t next();
  // A number in [0, upperBound) for upperBound > 0, from the low 32 bits of `next` by
  // multiply-and-reject (Lemire's nearly divisionless method): usually one `next`,
  // another for each rejected product.
  std::uint32_t next(std::uint32_t upperBound);
  // next(2^24 + 1) × 2^-24 in single precision: [0, 1] with both ends possible.
  float nextUnitInterval();

  const std::array<std::uint64_t, 4>& state() const { return state_; }

  // So that the standard distributions can draw from it.
  std::uint64_t operator()() { return next(); }
  static constexpr std::uint64_t min() { return 0; }
  static constexpr std::uint64_t max() { return std::numeric_limits<std::uint64_t>::max(); }

  // Eight bytes from the system's secure random source, for runs given no seed.
  static std::uint64_t secureRandomSeed();

 private:
  std::array<std::uint64_t, 4> state_;
};

// `count` noise values √temperature × z, each z from two uniform draws (u1 first) by
// the cosine branch of Box–Muller, z = √(−2 ln(u1 + ε)) × cos(2π u2) with ε the
// smallest subnormal float, all in single precision. u1 = 0 gives the finite
// magnitude √(−2 ln ε) ≈ 14.37; a temperature of 0 gives zeros but still draws. A
// negative, infinite or NaN temperature is refused (PocketTTSError::processingFailed)
// before any draw.
std::vector<float> sampleGaussianNoise(int count, float temperature, SeededRNG& generator);

}  // namespace corvane::PocketTts
