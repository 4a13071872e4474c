#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The unified encoders' front end: log-mel frames of a fixed-length window (FFT 512, hop
// 160, window 400, pre-emphasis 0.97, symmetric Hann, floor 2^-24 added), normalised per
// mel bin over the frames that carry audio; the frames after them are 0, so a window's
// zero padding never reaches the encoder as normalised noise. One call at a time.
class UnifiedMelExtractor {
 public:
  static constexpr int64_t hopLength = 160;

  UnifiedMelExtractor(int64_t melFeatures, int64_t windowSamples);

  // "mel" [1, nMels, totalFrames] Float32 and "mel_length" [1] Int32 (the frames of the
  // first `validCount` samples) of `window`, which holds windowSamples samples.
  std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>> features(
      std::span<const float> window, int64_t validCount);

  int64_t nMels() const { return nMels_; }
  int64_t windowSamples() const { return windowSamples_; }
  int64_t totalFrames() const { return totalFrames_; }

 private:
  std::unique_ptr<AudioMelSpectrogram> mel_;
  int64_t nMels_;
  int64_t windowSamples_;
  int64_t totalFrames_;
};

}  // namespace corvane
