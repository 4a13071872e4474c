/*
 * Converts between the seconds callers use and the frame counts the configuration stores, supplies
 * ready-made configurations, and checks a finished one. Getters multiply a count by
 * frameDurationSeconds and setters divide by it through framesForSeconds, so the frame duration
 * has to be in place before a setter runs. Setters accept a negative duration, and the negative
 * count it gives is turned down later by validate().
 */
#include "Corvane/Diarizer/DiarizerTimelineConfig.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Corvane/Diarizer/DiarizerTimelineError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"

namespace corvane {

namespace {
float sigmoidActivity(float p) { return p; }
// Log-odds of p: 0.5 gives 0. The clamp keeps the result finite, since 0 and 1 would give minus
// and plus infinity; the extremes come out near -13.8 and 13.8.
float logitActivity(float p) {
  const float clamped = std::clamp(p, 0.000001f, 0.999999f);
  return std::log(clamped / (1 - clamped));
}
}  // namespace

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
  return type == DiarizerActivityType::logits ? &logitActivity : &sigmoidActivity;
}

std::int64_t framesForSeconds(float seconds, float frameDurationSeconds, const char* field) {
  // 0.2 s at 0.08 s per frame is 2.5, which rounds to 3 frames; 0.1 s is 1.25 and gives 1.
  const double quotient = std::round(static_cast<double>(seconds / frameDurationSeconds));
  // 2^63 is the first double past the largest 64-bit integer.
  if (!std::isfinite(quotient) || quotient >= 9223372036854775808.0 || quotient < -9223372036854775808.0)
    throw DiarizerTimelineError::invalidConfiguration(std::string(field) +
                                                      " has no whole number of frames at this frame duration");
  // Has to follow the range check, because converting NaN or an out-of-range double to an integer
  // is undefined behaviour.
  return static_cast<std::int64_t>(quotient);
}

DiarizerTimelineConfig DiarizerTimelineConfig::default_(std::int64_t numSpeakers, float frameDurationSeconds) {
  DiarizerTimelineConfig config;
  config.numSpeakers = numSpeakers;
  config.frameDurationSeconds = frameDurationSeconds;
  return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return default_(4, 0.08f); }

// All four counts are overwritten, so a duration left at its default 0 clears the count in `base`.
// `base` is a copy, and a throw partway leaves the caller's configuration untouched.
DiarizerTimelineConfig DiarizerTimelineConfig::withDurations(DiarizerTimelineConfig base, const Durations& durations) {
  base.setOnsetPadSeconds(durations.onsetPadSeconds);
  base.setOffsetPadSeconds(durations.offsetPadSeconds);
  base.setMinDurationOn(durations.minDurationOn);
  base.setMinDurationOff(durations.minDurationOff);
  return base;
}

// Reads back the rounded value: 0.2 s set at 0.08 s per frame is stored as 3 frames and returned
// as about 0.24 s.
float DiarizerTimelineConfig::onsetPadSeconds() const {
  return frameDurationSeconds * static_cast<float>(onsetPadFrames);
}
float DiarizerTimelineConfig::offsetPadSeconds() const {
  return frameDurationSeconds * static_cast<float>(offsetPadFrames);
}
float DiarizerTimelineConfig::minDurationOn() const { return frameDurationSeconds * static_cast<float>(minFramesOn); }
float DiarizerTimelineConfig::minDurationOff() const { return frameDurationSeconds * static_cast<float>(minFramesOff); }

void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
  onsetPadFrames = framesForSeconds(seconds, frameDurationSeconds, "onsetPadSeconds");
}
void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
  offsetPadFrames = framesForSeconds(seconds, frameDurationSeconds, "offsetPadSeconds");
}
void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
  minFramesOn = framesForSeconds(seconds, frameDurationSeconds, "minDurationOn");
}
void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
  minFramesOff = framesForSeconds(seconds, frameDurationSeconds, "minDurationOff");
}

void DiarizerTimelineConfig::validate() const {
  const auto invalid = DiarizerTimelineError::invalidConfiguration;
  requireField(numSpeakers >= 1, "numSpeakers", "must be at least 1", invalid);
  // The finite test is needed beside the sign test because infinity is greater than 0. A zero
  // duration would leave framesForSeconds without a finite quotient.
  requireField(std::isfinite(frameDurationSeconds) && frameDurationSeconds > 0, "frameDurationSeconds",
               "must be a positive number of seconds", invalid);
  requireField(onsetPadFrames >= 0, "onsetPadFrames", "must not be negative", invalid);
  requireField(offsetPadFrames >= 0, "offsetPadFrames", "must not be negative", invalid);
  requireField(minFramesOn >= 0, "minFramesOn", "must not be negative", invalid);
  requireField(minFramesOff >= 0, "minFramesOff", "must not be negative", invalid);
  // An absent limit passes, and the short circuit keeps the optional from being read when it is
  // empty.
  requireField(!maxStoredFrames || *maxStoredFrames >= 0, "maxStoredFrames", "must not be negative", invalid);
}

}  // namespace corvane
