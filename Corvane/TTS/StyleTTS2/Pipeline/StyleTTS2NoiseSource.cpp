/*
 * Draws standard normal values from a seeded generator by the Box-Muller formula, two uniform
 * draws for each.
 */
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2NoiseSource.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace corvane {

StyleTTS2NoiseSource::StyleTTS2NoiseSource(std::uint64_t seed)
    : generator_{.state = seed == 0 ? 0xDEADBEEFCAFEBABEull : seed} {}

// Dropping 11 of 64 bits leaves the 53 a double holds exactly, so results lie in [0, 1).
double StyleTTS2NoiseSource::nextUniform() { return static_cast<double>(generator_.next() >> 11) * 0x1.0p-53; }

float StyleTTS2NoiseSource::nextGaussian() {
  // Only an exact 0 changes: the logarithm needs a positive value.
  const double u1 = std::max(nextUniform(), std::numeric_limits<double>::min());
  const double u2 = std::max(nextUniform(), std::numeric_limits<double>::min());
  // Only the cosine half is used, so no spare value is carried between calls.
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::size_t count) {
  std::vector<float> values(count);
  for (float& value : values) value = nextGaussian();
  return values;
}

}  // namespace corvane
