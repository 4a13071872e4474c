#pragma once
#include <cstdint>
#include <string>

namespace corvane {

// One stretch of speech of one speaker slot, in frames [startFrame, endFrame).
// Two segments are equal when they cover the same frames of the same slot,
// whatever their ids; they order by start, end, then slot.
struct DiarizerSegment {
  // A fresh random id.
  DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                  float frameDurationSeconds, float activity = 0);
  // Times in seconds, rounded to frames halves away from zero. Throws
  // DiarizerTimelineError::invalidConfiguration when a time has no frame at this
  // frame duration (a zero or non-finite duration, say).
  static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                   float frameDurationSeconds, float activity = 0);

  const std::string& id() const { return id_; }
  float frameDurationSeconds() const { return frameDurationSeconds_; }

  float startTime() const { return static_cast<float>(startFrame) * frameDurationSeconds_; }
  float endTime() const { return static_cast<float>(endFrame) * frameDurationSeconds_; }
  std::int64_t length() const { return endFrame - startFrame; }
  float duration() const { return frameDurationSeconds_ * static_cast<float>(length()); }
  std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

  // Segments that only touch count as overlapping.
  bool overlaps(const DiarizerSegment& other) const {
    return endFrame >= other.startFrame && other.endFrame >= startFrame;
  }
  // Covers both segments, with the length-weighted mean activity; id, slot and
  // finalized flag stay this segment's.
  void absorb(const DiarizerSegment& other);
  void extendEnd(std::int64_t frame);
  void extendStart(std::int64_t frame);

  bool operator==(const DiarizerSegment& other) const {
    return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
  }
  bool operator<(const DiarizerSegment& other) const;
  bool operator>(const DiarizerSegment& other) const { return other < *this; }
  bool operator<=(const DiarizerSegment& other) const { return !(other < *this); }
  bool operator>=(const DiarizerSegment& other) const { return !(*this < other); }

  std::int64_t speakerIndex;
  std::int64_t startFrame;
  std::int64_t endFrame;
  bool isFinalized;
  // Mean of the activity function over the segment's speaking frames.
  float activity;

 private:
  std::string id_;
  float frameDurationSeconds_;
};

}  // namespace corvane
