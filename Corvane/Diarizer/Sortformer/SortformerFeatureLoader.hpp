#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

class AudioMelSpectrogram;

// The log-mel front end every Sortformer component uses, for `config`'s rate.
std::unique_ptr<AudioMelSpectrogram> makeSortformerMelSpectrogram(const SortformerConfig& config);

// Cuts the log-mel frames of a whole recording into model chunks: a core of
// chunkLen × subsamplingFactor mel frames with left context before it (none for the
// first chunk) and right context after it. Once no core has its whole right context
// any more, one last chunk takes every remaining frame as its core, with no right
// context, so that the end of the recording is diarized too (and a recording shorter
// than one core still yields a chunk).
class SortformerFeatureLoader {
 public:
  struct Chunk {
    Matrix<float> features;  // [frames, melFeatures]
    std::int64_t chunkLength = 0;
    // Mel frames of left and right context in `features`.
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
  };

  SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);

  // The chunks next() yields in all.
  std::int64_t numChunks() const { return numChunks_; }
  std::int64_t featLength() const { return featLength_; }
  std::optional<Chunk> next();

 private:
  std::int64_t lc_, rc_, chunkLen_;
  Matrix<float> featSeq_;  // [stored frames, melFeatures]
  std::int64_t featLength_ = 0;
  std::int64_t numChunks_ = 0;
  std::int64_t startFeat_ = 0;
};

}  // namespace corvane
