#pragma once
#include <cstddef>
#include <span>

#include "Corvane/Diarizer/Offline/Segmentation/SegmentationPowerset.hpp"
#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

// What decoding found in each frame, in frame order, for diagnostics.
class SegmentationDecodingObserver {
 public:
  virtual ~SegmentationDecodingObserver() = default;
  // `probabilities`: the frame's class probabilities; `bestClass`: its most probable
  // class (the first of equal maxima).
  virtual void frameDecoded(std::size_t bestClass, std::span<const float> probabilities) = 0;
};

// Decodes a segmentation model's scores, [window][frame][class] unnormalised log-scores,
// into `logProbs` (the same shape: each frame normalised by its log-sum-exp) and
// `speakerWeights` ([window][frame][powerset speaker]: 1 for each speaker of the frame's
// most probable class, 0 otherwise). Classes beyond the powerset's table map to its
// last entry. Both outputs are written in place; the caller shapes them.
void decodeSegmentation(TensorView<const float, 3> scores, const SegmentationPowerset& powerset,
                        TensorView<float, 3> logProbs, TensorView<float, 3> speakerWeights,
                        SegmentationDecodingObserver* observer = nullptr);

}  // namespace corvane
