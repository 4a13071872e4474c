/*
 * Runs the mel front end over one chunk and turns its frame-by-frame result into the band-by-band
 * tensor that the encoders take.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

namespace corvane {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

NemotronMelExtractor::NemotronMelExtractor(int64_t melBands)
    : mel(std::make_shared<AudioMelSpectrogram>(16000, static_cast<int>(melBands), 512, 160, 400, 0.97f, 1,
                                                5.9604645e-08f, AudioMelSpectrogram::LogFloorMode::additive, false)),
      nMels(melBands) {}

std::shared_ptr<MLMultiArray> NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
  // The 0.0f is the silent sample before the chunk, so pre-emphasis takes nothing over from the
  // previous call.
  const AudioMelSpectrogram::FlatResult flat =
      mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
  const int64_t frames = flat.numFrames;
  auto tensor = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, nMels, frames}, MLMultiArrayDataType::float32);
  // With 128 bands and 113 frames, band 2 of frame 5 is read at 5 * 128 + 2 = 642 and written at 2
  // * 113 + 5 = 231.
  float* out = tensor->data<float>();
  // Frame-major in, band-major out.
  for (int64_t f = 0; f < frames; ++f)
    for (int64_t m = 0; m < nMels; ++m) out[m * frames + f] = flat.mel[static_cast<std::size_t>(f * nMels + m)];
  return tensor;
}

}  // namespace corvane
