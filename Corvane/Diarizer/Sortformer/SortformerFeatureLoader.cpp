/*
 * Computes the mel frames of a whole recording once, in the constructor, then hands them out as
 * overlapping windows. Context and core lengths are first scaled from subsampled frames to mel
 * frames. next() advances a cursor by the core only, so it is a single pass with no rewind, and
 * the chunk count worked out up front follows the same cutting rule.
 */
#include "Corvane/Diarizer/Sortformer/SortformerFeatureLoader.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"

namespace corvane {

std::unique_ptr<AudioMelSpectrogram> makeSortformerMelSpectrogram(const SortformerConfig& config) {
  return std::make_unique<AudioMelSpectrogram>(
      static_cast<int>(config.sampleRate), static_cast<int>(config.melFeatures), 512,
      static_cast<int>(config.melStride), static_cast<int>(config.melWindow), 0.97f, 1, 5.9604645e-08f,
      AudioMelSpectrogram::LogFloorMode::additive, false);
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc_(config.chunkLeftContext * config.subsamplingFactor),
      rc_(config.chunkRightContext * config.subsamplingFactor),
      chunkLen_(config.chunkLen * config.subsamplingFactor) {
  const auto mels = static_cast<std::size_t>(config.melFeatures);
  if (!audio.empty()) {
    auto result = makeSortformerMelSpectrogram(config)->computeFlatTransposed(audio, 0);
    featLength_ = result.melLength;
    // The matrix shape is numFrames × mels, so the flat buffer is brought to exactly that size
    // before it is moved in.
    result.mel.resize(static_cast<std::size_t>(result.numFrames) * mels);
    featSeq_ = Matrix<float>({static_cast<std::size_t>(result.numFrames), mels}, std::move(result.mel));
  }
  // Counts cores whose right context fits completely, then one more for leftover frames. With 200
  // frames, a core of 48 and right context of 56, (200 - 56) / 48 gives 3; 144 < 200 adds the last
  // chunk, making 4. A recording of 30 frames gives 0 + 1.
  const std::int64_t full = std::max<std::int64_t>(0, (featLength_ - rc_) / chunkLen_);
  numChunks_ = full + (full * chunkLen_ < featLength_ ? 1 : 0);
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
  if (startFeat_ >= featLength_) return std::nullopt;
  std::int64_t endFeat = std::min(featLength_, startFeat_ + chunkLen_);
  std::int64_t rightOffset = rc_;
  if (featLength_ < endFeat + rc_) {
    // The end of the recording: every frame left is core.
    endFeat = featLength_;
    rightOffset = 0;
  }
  // Left context cannot reach before frame 0, so it stays shorter than lc_ until the cursor has
  // moved that far.
  const std::int64_t leftOffset = std::min(lc_, startFeat_);
  const std::int64_t first = startFeat_ - leftOffset;
  const std::int64_t last = endFeat + rightOffset;
  const std::size_t cols = featSeq_.cols();
  const float* begin = featSeq_.data() + static_cast<std::size_t>(first) * cols;
  Chunk chunk{Matrix<float>({static_cast<std::size_t>(last - first), cols},
                            std::vector<float>(begin, begin + static_cast<std::size_t>(last - first) * cols)),
              std::max<std::int64_t>(0, std::min(last - first, static_cast<std::int64_t>(featSeq_.rows()) - first)),
              leftOffset, rightOffset};
  // The next core starts where this one ended, so cores neither overlap nor leave gaps. After the
  // last chunk the cursor equals featLength_ and next() returns nullopt.
  startFeat_ = endFeat;
  return chunk;
}

}  // namespace corvane
