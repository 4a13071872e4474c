/*
 * Builds segments from frames or from seconds, and lets them widen, merge and be ordered. The
 * frame bounds are public and may move later; the id and the frame duration are set at
 * construction and go along with a copy.
 */
#include "Corvane/Diarizer/DiarizerSegment.hpp"

#include <algorithm>
#include <tuple>

#include "Corvane/Diarizer/DiarizerTimelineConfig.hpp"
#include "platform/system/Uuid.hpp"

namespace corvane {

DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(finalized),
      activity(activity),
      id_(platform::system::makeUuidString()),
      frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
  return DiarizerSegment(speakerIndex, framesForSeconds(startTime, frameDurationSeconds, "startTime"),
                         framesForSeconds(endTime, frameDurationSeconds, "endTime"), finalized, frameDurationSeconds,
                         activity);
}

void DiarizerSegment::absorb(const DiarizerSegment& other) {
  // Both lengths are taken before the bounds move, because they weight the mean: 10 frames at 0.6
  // absorbing 30 at 0.8 give (6 + 24) / 40 = 0.75. A gap between the two adds no weight, and two
  // empty segments give 0 rather than a division by zero.
  const float a = static_cast<float>(length());
  const float b = static_cast<float>(other.length());
  activity = a + b > 0 ? (activity * a + other.activity * b) / (a + b) : 0;
  startFrame = std::min(startFrame, other.startFrame);
  endFrame = std::max(endFrame, other.endFrame);
}

// Only widens: a frame before the current end changes nothing.
void DiarizerSegment::extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }
void DiarizerSegment::extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

bool DiarizerSegment::operator<(const DiarizerSegment& other) const {
  return std::tie(startFrame, endFrame, speakerIndex) < std::tie(other.startFrame, other.endFrame, other.speakerIndex);
}

}  // namespace corvane
