#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "Corvane/Shared/Tensor.hpp"
#include "platform/dsp/Dft.hpp"

namespace corvane {

// Log-mel features of the LuxTTS prompt: 24 kHz mono samples in, one row of 100
// natural-log mel magnitudes per 256 samples out, over a signal reflect-padded by 512 on
// each side, a periodic Hann window of 1024 and an HTK mel filter bank without area
// normalization. Its own front end, not the library's shared mel spectrogram. One
// instance per task; the window and filter bank are shared by all.
class LuxTtsMelExtractor {
 public:
  LuxTtsMelExtractor();

  // The number of rows `extract` returns for that many samples: (count + 128) / 256.
  static std::int64_t frameCount(std::int64_t sampleCount);
  // Rows × 100 log-mel values; no rows for fewer than 128 samples.
  Matrix<float> extract(std::span<const float> audio) const;

  // The shared tables: the periodic Hann window (1024) and the filter bank (100 × 513).
  static std::span<const float> hannWindow();
  static MatrixView<const float> melFilterbank();

 private:
  std::unique_ptr<platform::dsp::DftSetup> fftSetup_;  // null when the platform refused it
};

}  // namespace corvane
