#pragma once
#include <cstdint>
#include <vector>

#include "Corvane/Shared/SplitMix64.hpp"

namespace corvane {

// Seeded Gaussian noise for the synthesis samplers (StyleTTS2's diffusion, LuxTTS's flow
// matching): SplitMix64 draws turned into normal samples by the cosine half of Box–Muller,
// so one seed always gives one sequence. A value owned by one synthesis; every draw
// advances it.
class SeededGaussianNoise {
 public:
  // A seed of 0 is replaced by 0xDEADBEEFCAFEBABE.
  explicit SeededGaussianNoise(std::uint64_t seed);

  // One standard-normal sample; takes two draws.
  float nextGaussian();
  // `count` successive `nextGaussian()` values; none for 0 (the state stays).
  std::vector<float> nextGaussianArray(std::size_t count);

  std::uint64_t state() const { return generator_.state; }

 private:
  double nextUniform();

  SplitMix64 generator_;
};

}  // namespace corvane
