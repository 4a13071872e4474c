/*
 * Reads single probabilities out of a chunk's flat vectors; both public readers share one
 * bounds-checked helper and differ only in the vector and frame count they pass.
 */
#include "Corvane/Diarizer/DiarizerChunkResult.hpp"

namespace corvane {

namespace {
float valueAt(const std::vector<float>& predictions, std::int64_t frameCount, std::int64_t speaker, std::int64_t frame,
              std::int64_t numSpeakers) {
  // The speaker needs its own check: with 4 speakers, slot 5 of frame 0 would give index 5, which
  // is slot 1 of frame 1.
  if (frame < 0 || frame >= frameCount || speaker < 0 || speaker >= numSpeakers) return 0;
  const auto index = static_cast<std::size_t>(frame * numSpeakers + speaker);
  // The frame count is a separate field, so the vector can be shorter than it says.
  return index < predictions.size() ? predictions[index] : 0;
}
}  // namespace

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const {
  return valueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
  return valueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace corvane
