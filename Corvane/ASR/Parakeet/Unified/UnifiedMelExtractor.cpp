/*
 * Turns one fixed-length audio window into the normalised mel tensor and the valid-frame count
 * that the encoder takes as input. The constructor fixes the mel settings and the tensor's width;
 * a features call then computes the frames, normalises each bin over the frames backed by audio
 * and writes them out. Both returned arrays are newly allocated, so a result outlives later calls.
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Centre padding gives one frame more than the whole hops: 240000 samples make 240000 / 160 + 1 =
// 1501 frames.
UnifiedMelExtractor::UnifiedMelExtractor(int64_t melFeatures, int64_t windowSamples)
    : mel_(std::make_unique<AudioMelSpectrogram>(16000, static_cast<int>(melFeatures), 512, static_cast<int>(hopLength),
                                                 400, 0.97f, 1, 5.9604645e-08f,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels_(melFeatures),
      windowSamples_(windowSamples),
      totalFrames_(windowSamples / hopLength + 1) {}

std::pair<std::shared_ptr<MLMultiArray>, std::shared_ptr<MLMultiArray>> UnifiedMelExtractor::features(
    std::span<const float> window, int64_t validCount) {
  if (static_cast<int64_t>(window.size()) != windowSamples_) {
    throw std::invalid_argument("A unified window holds " + std::to_string(windowSamples_) + " samples, not " +
                                std::to_string(window.size()));
  }
  const AudioMelSpectrogram::FlatResult frames = mel_->computeFlatTransposed(
      window, 0.0f, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(totalFrames_));
  // Counts whole hops, so a full 240000-sample window has 1500 valid frames of 1501 and the last
  // one stays 0. The clamp keeps a negative or oversized count inside the tensor.
  const int64_t validFrames = std::clamp<int64_t>(validCount / hopLength, 0, totalFrames_);

  auto mel =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{1, nMels_, totalFrames_}, MLMultiArrayDataType::float32);
  float* out = mel->data<float>();  // zero-filled: bins of silent windows and frames past the audio stay 0
  if (validFrames >= 1) {
    for (int64_t m = 0; m < nMels_; ++m) {
      double sum = 0;
      for (int64_t f = 0; f < validFrames; ++f) sum += frames.mel[static_cast<std::size_t>(f * nMels_ + m)];
      const double mean = sum / static_cast<double>(validFrames);
      double squares = 0;
      for (int64_t f = 0; f < validFrames; ++f) {
        const double deviation = frames.mel[static_cast<std::size_t>(f * nMels_ + m)] - mean;
        squares += deviation * deviation;
      }
      // Sample variance (n - 1); the lower bound of 1 makes a single frame give 0 instead of 0 /
      // 0.
      const double variance = squares / static_cast<double>(std::max<int64_t>(validFrames - 1, 1));
      // The 1e-5 keeps a bin of constant value from dividing by zero.
      const float deviation = std::sqrt(static_cast<float>(variance)) + 1e-5f;
      const auto meanF = static_cast<float>(mean);
      // The source is laid out frame by frame and the tensor bin by bin, so the copy also
      // transposes.
      float* row = out + m * totalFrames_;
      for (int64_t f = 0; f < validFrames; ++f)
        row[f] = (frames.mel[static_cast<std::size_t>(f * nMels_ + m)] - meanF) / deviation;
    }
  }
  auto length = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
  length->data<int32_t>()[0] = static_cast<int32_t>(validFrames);
  return {std::move(mel), std::move(length)};
}

}  // namespace corvane
