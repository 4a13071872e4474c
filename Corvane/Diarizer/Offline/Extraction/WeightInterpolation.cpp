/*
 * Resamples a list of weights to another length by linear interpolation. The constructor works
 * out, for each output position, the two input indices it lies between and the share of each, and
 * `interpolate` then applies that table to a list, so one table can serve many lists of the same
 * length.
 */
#include "Corvane/Diarizer/Offline/Extraction/WeightInterpolation.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvane::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(int inputLength, int outputLength) : outputLength(outputLength) {
  if (inputLength < 1 || outputLength < 1) throw std::invalid_argument("Interpolation lengths must be at least 1");
  const float ratio = static_cast<float>(outputLength) / static_cast<float>(inputLength);
  const auto last = static_cast<float>(inputLength - 1);
  for (int i = 0; i < outputLength; ++i) {
    // From 4 inputs to 2 outputs the ratio is 0.5, so output 0 lands on 0.5 (half of inputs 0 and
    // 1) and output 1 on 2.5 (half of inputs 2 and 3).
    float position = (static_cast<float>(i) + 0.5f) / ratio - 0.5f;
    position = position <= 0 ? 0 : std::min(position, last);
    const int lower = static_cast<int>(std::floor(position));
    // At the last input both indices coincide, and the two weights still sum to 1.
    const int upper = std::min(lower + 1, inputLength - 1);
    const float fraction = position - static_cast<float>(lower);
    lowerIndices.push_back(lower);
    upperIndices.push_back(upper);
    lowerWeights.push_back(1 - fraction);
    upperWeights.push_back(fraction);
    maxInputIndex = std::max(maxInputIndex, upper);
  }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float>& weights) const {
  if (weights.empty()) return {};
  // `maxInputIndex` is the highest index in the table, so this one test covers every lookup in the
  // loop.
  if (static_cast<int>(weights.size()) <= maxInputIndex) {
    throw std::invalid_argument("Interpolation needs " + std::to_string(maxInputIndex + 1) + " weights, got " +
                                std::to_string(weights.size()));
  }
  std::vector<float> out(static_cast<std::size_t>(outputLength));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float low = weights[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i];
    const float high = weights[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    out[i] = low + high;
  }
  return out;
}

}  // namespace corvane::WeightInterpolation
