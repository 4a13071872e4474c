/*
 * Turns each frame's raw class scores into normalised log-probabilities and a 0/1 row of speaker
 * activity. The best class comes from the raw scores, which is enough because normalising
 * subtracts one constant from the whole row; the powerset then says which speakers that class
 * switches on. Frames are independent of each other and share only two work buffers.
 */
#include "Corvane/Diarizer/Offline/Segmentation/SegmentationDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

// The first of equal maxima; a row of only NaN gives class 0.
std::size_t bestClass(std::span<const float> row) {
  std::size_t best = 0;
  float bestValue = std::numeric_limits<float>::lowest();
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (row[c] > bestValue) {
      bestValue = row[c];
      best = c;
    }
  }
  return best;
}

}  // namespace

void decodeSegmentation(TensorView<const float, 3> scores, const SegmentationPowerset& powerset,
                        TensorView<float, 3> logProbs, TensorView<float, 3> speakerWeights,
                        SegmentationDecodingObserver* observer) {
  const std::size_t entries = powerset.classes.size();
  const std::size_t speakers = speakerWeights.extent(2);
  std::vector<float> scratch;
  // Sized once and overwritten for every frame, so an observer must copy whatever it wants to keep
  // after the call.
  std::vector<float> probabilities(observer ? scores.extent(2) : 0);
  for (std::size_t w = 0; w < scores.extent(0); ++w) {
    const auto windowScores = scores[w];
    const auto windowLogProbs = logProbs[w];
    const auto windowWeights = speakerWeights[w];
    for (std::size_t f = 0; f < windowScores.rows(); ++f) {
      const std::span<const float> row = windowScores.row(f);
      const std::span<float> normalised = windowLogProbs.row(f);
      const std::size_t best = bestClass(row);
      const float normaliser = VDSPOperations::logSumExp(row, scratch);
      platform::dsp::addScalar(row.data(), -normaliser, normalised.data(), row.size());

      const std::span<float> weights = windowWeights.row(f);
      std::fill(weights.begin(), weights.end(), 0.0f);
      // An empty table leaves the row silent; without this test `entries - 1` would wrap around.
      // With eight entries, class 9 reads entry 7, which for three speakers is {0,1,2}.
      if (entries > 0) {
        for (const int speaker : powerset.classes[std::min(best, entries - 1)]) {
          // A speaker with no column in `speakerWeights` is dropped, not written past the row.
          if (speaker >= 0 && static_cast<std::size_t>(speaker) < speakers)
            weights[static_cast<std::size_t>(speaker)] = 1;
        }
      }
      if (observer) {
        std::transform(normalised.begin(), normalised.end(), probabilities.begin(),
                       [](float v) { return std::exp(v); });
        observer->frameDecoded(best, probabilities);
      }
    }
  }
}

}  // namespace corvane
