#pragma once
#include <vector>

namespace corvane::WeightInterpolation {

// Linear resampling of per-frame weights from `inputLength` to `outputLength`
// positions (both at least 1), sampling at pixel centres.
struct InterpolationCoefficients {
  InterpolationCoefficients(int inputLength, int outputLength);

  // `weights` must be longer than `maxInputIndex` (normally `inputLength` long);
  // an empty list gives an empty list.
  std::vector<float> interpolate(const std::vector<float>& weights) const;

  std::vector<int> lowerIndices;
  std::vector<int> upperIndices;
  std::vector<float> lowerWeights;
  std::vector<float> upperWeights;
  int maxInputIndex = 0;
  int outputLength = 0;
};

}  // namespace corvane::WeightInterpolation
