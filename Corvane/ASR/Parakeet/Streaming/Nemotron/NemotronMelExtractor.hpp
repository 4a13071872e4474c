#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The mel front end of the Nemotron engines: natural-log mel energies of one chunk in
// the encoders' layout [1, mels, frames]. FFT 512, hop 160, a symmetric 400-sample Hann
// window, pre-emphasis 0.97 against a silent previous sample, log floor 2^-24 added,
// centred frames, no normalisation. The front end keeps scratch buffers: one extractor
// serves one caller at a time; copies share the front end.
struct NemotronMelExtractor {
  std::shared_ptr<AudioMelSpectrogram> mel;
  int64_t nMels;
  int64_t hopLength = 160;

  explicit NemotronMelExtractor(int64_t melBands);

  // N ≥ 1 samples give ⌊(N + 112) / 160⌋ + 1 frames; none give one frame of zeros.
  // Throws what creating the array throws.
  std::shared_ptr<platform::ml::MLMultiArray> melSpectrogram(std::span<const float> samples) const;
};

}  // namespace corvane
