/*
 * Turns a seeded integer generator into repeatable normal samples, with the generator's state as
 * the only thing carried between calls.
 */
#include "Corvane/TTS/Shared/SeededGaussianNoise.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace corvane {

SeededGaussianNoise::SeededGaussianNoise(std::uint64_t seed)
    : generator_{.state = seed == 0 ? 0xDEADBEEFCAFEBABEull : seed} {}

// Keeps the top 53 bits, as many as a double holds exactly, so the result lies in [0, 1).
double SeededGaussianNoise::nextUniform() { return static_cast<double>(generator_.next() >> 11) * 0x1.0p-53; }

float SeededGaussianNoise::nextGaussian() {
  // Only an exact 0 changes: the logarithm needs a positive value.
  const double u1 = std::max(nextUniform(), std::numeric_limits<double>::min());
  const double u2 = std::max(nextUniform(), std::numeric_limits<double>::min());
  // For example, u1 = 0.5 and u2 = 0.5 give 1.177 * -1, about -1.177.
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> SeededGaussianNoise::nextGaussianArray(std::size_t count) {
  std::vector<float> values(count);
  for (float& value : values) value = nextGaussian();
  return values;
}

}  // namespace corvane
