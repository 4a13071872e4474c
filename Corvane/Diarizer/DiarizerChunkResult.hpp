#pragma once
#include <cstdint>
#include <vector>

#include "Corvane/Diarizer/DiarizerSegment.hpp"

namespace corvane {

// The speaker probabilities one diarizer step delivers, frame-major (slot s of
// frame f at f × numSpeakers + s): finalized frames from `startFrame` on, then the
// tentative frames after them, which the next step replaces.
struct DiarizerChunkResult {
  std::vector<float> finalizedPredictions;
  std::int64_t finalizedFrameCount = 0;
  std::int64_t startFrame = 0;
  std::vector<float> tentativePredictions;
  std::int64_t tentativeFrameCount = 0;

  std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
  // Frames count from the chunk's first finalized (or tentative) frame; 0 outside
  // the chunk or past the speaker count.
  float probability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
  float tentativeProbability(std::int64_t speaker, std::int64_t frame, std::int64_t numSpeakers) const;
};

// What one chunk added to a timeline: the segments it finalized, the tentative
// segments that now stand for its look-ahead, and the chunk itself.
struct DiarizerTimelineUpdate {
  std::vector<DiarizerSegment> finalizedSegments;
  std::vector<DiarizerSegment> tentativeSegments;
  DiarizerChunkResult chunkResult;
};

}  // namespace corvane
