#include "Corvane/Diarizer/DiarizerTimelineConfig.hpp"

#include <algorithm>
#include <cmath>

#include "Corvane/Diarizer/DiarizerTimelineError.hpp"

namespace corvane {

namespace {
float sigmoidActivity(float p) { return p; }
float logitActivity(float p) {
  const float clamped = std::clamp(p, 0.000001f, 0.999999f);
  return std::log(clamped / (1 - clamped));
}
}  // namespace

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
  return type == DiarizerActivityType::logits ? &logitActivity : &sigmoidActivity;
}

std::int64_t framesForSeconds(float seconds, float frameDurationSeconds, const char* field) {
  const double quotient = std::round(static_cast<double>(seconds / frameDurationSeconds));
  // 2^63 is the first double past the largest 64-bit integer.
  if (!std::isfinite(quotient) || quotient >= 9223372036854775808.0 || quotient < -9223372036854775808.0)
    throw DiarizerTimelineError::invalidConfiguration(field, "has no whole number of frames at this frame duration");
  return static_cast<std::int64_t>(quotient);
}

DiarizerTimelineConfig DiarizerTimelineConfig::default_(std::int64_t numSpeakers, float frameDurationSeconds) {
  DiarizerTimelineConfig config;
  config.numSpeakers = numSpeakers;
  config.frameDurationSeconds = frameDurationSeconds;
  return config;
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() { return default_(4, 0.08f); }

DiarizerTimelineConfig DiarizerTimelineConfig::withDurations(DiarizerTimelineConfig base, const Durations& durations) {
  base.setOnsetPadSeconds(durations.onsetPadSeconds);
  base.setOffsetPadSeconds(durations.offsetPadSeconds);
  base.setMinDurationOn(durations.minDurationOn);
  base.setMinDurationOff(durations.minDurationOff);
  return base;
}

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
  using Error = DiarizerTimelineError;
  if (numSpeakers < 1) throw Error::invalidConfiguration("numSpeakers", "must be at least 1");
  if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0)
    throw Error::invalidConfiguration("frameDurationSeconds", "must be a positive number of seconds");
  if (onsetPadFrames < 0) throw Error::invalidConfiguration("onsetPadFrames", "must not be negative");
  if (offsetPadFrames < 0) throw Error::invalidConfiguration("offsetPadFrames", "must not be negative");
  if (minFramesOn < 0) throw Error::invalidConfiguration("minFramesOn", "must not be negative");
  if (minFramesOff < 0) throw Error::invalidConfiguration("minFramesOff", "must not be negative");
  if (maxStoredFrames && *maxStoredFrames < 0)
    throw Error::invalidConfiguration("maxStoredFrames", "must not be negative");
}

}  // namespace corvane
