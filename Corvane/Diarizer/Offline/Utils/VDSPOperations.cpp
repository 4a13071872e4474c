/*
 * Scales vectors to unit length and computes log-sum-exp without overflow, on top of the
 * platform's vector routines.
 */
#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/dsp/VectorOps.hpp"

namespace corvane::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float>& values) {
  if (values.empty()) return values;
  const float norm = std::sqrt(platform::dsp::dotProduct(values.data(), values.data(), values.size()));
  // The floor on the norm keeps an all-zero vector at zero where a division by zero would give
  // NaN.
  const float scale = 1.0f / std::max(norm, 1e-12f);
  std::vector<float> out(values.size());
  platform::dsp::scale(values.data(), scale, out.data(), values.size());
  return out;
}

float logSumExp(const std::vector<float>& values) {
  std::vector<float> scratch;
  return logSumExp(values, scratch);
}

float logSumExp(std::span<const float> values, std::vector<float>& shifted) {
  // The log of an empty sum.
  if (values.empty()) return -std::numeric_limits<float>::infinity();
  float maximum = values[0];
  for (float value : values) {
    if (value > maximum) maximum = value;
  }
  shifted.resize(values.size());
  // Shifting by the maximum makes the largest exponent 0: {1000, 1000} becomes {0, 0}, sums to 2
  // and gives 1000 + ln 2, whereas exp(1000) overflows a float.
  platform::dsp::addScalar(values.data(), -maximum, shifted.data(), shifted.size());
  platform::dsp::exp(shifted.data(), shifted.data(), shifted.size());
  return maximum + std::log(platform::dsp::sum(shifted.data(), shifted.size()));
}

}  // namespace corvane::VDSPOperations
