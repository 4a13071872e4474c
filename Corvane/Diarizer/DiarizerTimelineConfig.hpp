#pragma once
#include <cstdint>
#include <optional>

namespace corvane {

// How a segment's `activity` expresses the predictions it averages: as they are
// (sigmoids) or as log-odds (logits). Thresholds always compare raw predictions.
enum class DiarizerActivityType { sigmoids, logits };

// The value one prediction adds to a segment's activity.
using DiarizerActivityFunction = float (*)(float);
DiarizerActivityFunction evaluationFunction(DiarizerActivityType type);

// How a timeline turns per-frame speaker probabilities into segments. Durations
// are counted in frames; the seconds accessors convert at frameDurationSeconds and
// round halves away from zero.
struct DiarizerTimelineConfig {
  std::int64_t numSpeakers = 1;
  float frameDurationSeconds = 0.08f;
  // A silent slot starts speaking above onsetThreshold and keeps speaking while at
  // least offsetThreshold.
  float onsetThreshold = 0.5f;
  float offsetThreshold = 0.5f;
  std::int64_t onsetPadFrames = 0;
  std::int64_t offsetPadFrames = 0;
  std::int64_t minFramesOn = 0;
  // Gaps of at most this many frames between padded runs are bridged.
  std::int64_t minFramesOff = 0;
  // Finalized frames of predictions kept; absent keeps all, 0 keeps none.
  std::optional<std::int64_t> maxStoredFrames;
  DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
  // Whether segments are filed under the timeline's speakers or only returned.
  bool storeSegments = true;

  // The four durations of a configuration given in seconds.
  struct Durations {
    float onsetPadSeconds = 0;
    float offsetPadSeconds = 0;
    float minDurationOn = 0;
    float minDurationOff = 0;
  };

  static DiarizerTimelineConfig default_(std::int64_t numSpeakers, float frameDurationSeconds);
  static DiarizerTimelineConfig sortformerDefault();
  // `base` with its four frame counts set from `durations`. Throws
  // DiarizerTimelineError::invalidConfiguration when a duration has no frame count.
  static DiarizerTimelineConfig withDurations(DiarizerTimelineConfig base, const Durations& durations);

  float onsetPadSeconds() const;
  float offsetPadSeconds() const;
  float minDurationOn() const;
  float minDurationOff() const;
  // Each throws DiarizerTimelineError::invalidConfiguration, leaving the frame count
  // as it was, when seconds / frameDurationSeconds is not finite or does not fit.
  void setOnsetPadSeconds(float seconds);
  void setOffsetPadSeconds(float seconds);
  void setMinDurationOn(float seconds);
  void setMinDurationOff(float seconds);

  // At least one slot, a positive finite frame duration and no negative count or
  // limit. Throws DiarizerTimelineError::invalidConfiguration naming the field.
  void validate() const;
};

// round(seconds / frameDurationSeconds), halves away from zero. Throws
// DiarizerTimelineError::invalidConfiguration naming `field` when the quotient is
// not finite or does not fit a 64-bit integer.
std::int64_t framesForSeconds(float seconds, float frameDurationSeconds, const char* field);

}  // namespace corvane
