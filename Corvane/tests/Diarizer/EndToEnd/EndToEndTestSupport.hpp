#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Corvane/Diarizer/DiarizerTimeline.hpp"
#include "Corvane/tests/support/EndToEndStandIns.hpp"

namespace corvane::testing {

using standin::endtoend::Turn;

// Four voices: two overlaps, a silence, and speaker 0 coming back after the others.
inline const std::vector<Turn>& meetingTurns() {
  static const std::vector<Turn> turns{{0, 1.0, 3.5}, {1, 3.0, 5.5}, {2, 6.5, 8.5}, {0, 9.0, 10.5}, {3, 10.0, 12.0}};
  return turns;
}
inline constexpr double meetingSeconds = 13.0;

struct SegmentSpan {
  std::int64_t slot, start, end;
  bool operator==(const SegmentSpan&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const SegmentSpan& span) {
  return out << "slot " << span.slot << " [" << span.start << ", " << span.end << ")";
}

// Every segment of every speaker, finalized then tentative, by slot.
inline std::vector<SegmentSpan> allSegments(const DiarizerTimeline& timeline) {
  std::vector<SegmentSpan> spans;
  for (const auto& [slot, speaker] : timeline.speakers()) {
    for (const auto& segment : speaker->finalizedSegments())
      spans.push_back({slot, segment.startFrame, segment.endFrame});
    for (const auto& segment : speaker->tentativeSegments())
      spans.push_back({slot, segment.startFrame, segment.endFrame});
  }
  return spans;
}

// The share of (frame, speaker) pairs on which the timeline's segments agree with the
// turns, leaving out frames within `margin` seconds of a turn's edge; `lag` frames of
// model delay are taken off the timeline's frame numbers first.
inline double frameAgreement(const DiarizerTimeline& timeline, const std::vector<Turn>& turns, double seconds,
                             std::int64_t lag = 0, double margin = 0.2) {
  const double frame = timeline.config().frameDurationSeconds;
  const auto segments = allSegments(timeline);
  std::int64_t agreed = 0, counted = 0;
  for (std::int64_t f = 0; (static_cast<double>(f) + 0.5) * frame < seconds; ++f) {
    const double t = (static_cast<double>(f) + 0.5) * frame;
    bool nearEdge = false;
    for (const Turn& turn : turns) nearEdge |= std::abs(t - turn.start) < margin || std::abs(t - turn.end) < margin;
    if (nearEdge) continue;
    for (int speaker = 0; speaker < standin::endtoend::speakerCount; ++speaker) {
      bool heard = false;
      for (const SegmentSpan& span : segments)
        heard |= span.slot == speaker && f + lag >= span.start && f + lag < span.end;
      agreed += heard == standin::endtoend::speaking(turns, speaker, t);
      ++counted;
    }
  }
  return counted == 0 ? 0 : static_cast<double>(agreed) / static_cast<double>(counted);
}

}  // namespace corvane::testing
