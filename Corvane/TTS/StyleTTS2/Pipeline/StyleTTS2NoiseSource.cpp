#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2NoiseSource.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace corvane {

StyleTTS2NoiseSource::StyleTTS2NoiseSource(std::uint64_t seed) : state_(seed == 0 ? 0xDEADBEEFCAFEBABEull : seed) {}

std::uint64_t StyleTTS2NoiseSource::nextDraw() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double StyleTTS2NoiseSource::nextUniform() { return static_cast<double>(nextDraw() >> 11) * 0x1.0p-53; }

float StyleTTS2NoiseSource::nextGaussian() {
  // Only an exact 0 changes: the logarithm needs a positive value.
  const double u1 = std::max(nextUniform(), std::numeric_limits<double>::min());
  const double u2 = std::max(nextUniform(), std::numeric_limits<double>::min());
  return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::size_t count) {
  std::vector<float> values(count);
  for (float& value : values) value = nextGaussian();
  return values;
}

}  // namespace corvane
