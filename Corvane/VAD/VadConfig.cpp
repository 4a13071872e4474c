/*
 * Checks the numbers that steer speech segmentation and derives from them the two thresholds
 * applied to chunk probabilities. The constructor with arguments stores them all and then runs the
 * same check that operations repeat later, so a configuration that breaks a rule throws before the
 * object exists. Both threshold functions compute without checking, so they rely on `validate()`
 * having passed.
 */
#include "Corvane/VAD/VadConfig.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "Corvane/Shared/ConfigCheck.hpp"
#include "Corvane/VAD/VadError.hpp"

namespace corvane {

namespace {

void require(bool holds, const char* field, const char* rule) {
  requireField(holds, field, rule, VadError::invalidConfiguration);
}

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration),
      minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration),
      speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit),
      negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset),
      minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
  validate();
}

void VadSegmentationConfig::validate() const {
  // Written so that NaN fails every check.
  const auto finiteAtLeastZero = [](double value) { return value >= 0 && std::isfinite(value); };
  require(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1, "silenceThresholdForSplit",
          "must lie within 0...1");
  require(finiteAtLeastZero(minSpeechDuration), "minSpeechDuration", "must be finite and at least 0");
  require(finiteAtLeastZero(minSilenceDuration), "minSilenceDuration", "must be finite and at least 0");
  // Infinity passes here, unlike for the other durations, because it stands for no limit; NaN
  // still fails since the comparison is false.
  require(maxSpeechDuration > 0, "maxSpeechDuration", "must be greater than 0");
  require(finiteAtLeastZero(speechPadding), "speechPadding", "must be finite and at least 0");
  require(negativeThresholdOffset >= 0 && std::isfinite(negativeThresholdOffset), "negativeThresholdOffset",
          "must be finite and at least 0");
  require(finiteAtLeastZero(minSilenceAtMaxSpeech), "minSilenceAtMaxSpeech", "must be finite and at least 0");
  if (negativeThreshold)
    require(*negativeThreshold >= 0 && *negativeThreshold <= 1, "negativeThreshold", "must lie within 0...1");
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
  if (negativeThreshold) return *negativeThreshold;
  const float difference = baseThreshold - negativeThresholdOffset;
  // With the default offset, a base of 0.85 gives about 0.70, while 0.10 gives about -0.05 and is
  // raised to 0.01. Without that floor no probability could fall below the threshold and a silence
  // would never begin.
  return difference <= 0.01f ? 0.01f : difference;
}

VadThresholds VadSegmentationConfig::thresholds(float detectorThreshold) const {
  // An explicit negative threshold overrides the detector's own: 0.50 with offset 0.15 gives about
  // (0.65, 0.50), and 0.95 gives (1.0, 0.95) because of the cap.
  if (negativeThreshold) return {std::min(*negativeThreshold + negativeThresholdOffset, 1.0f), *negativeThreshold};
  return {detectorThreshold, effectiveNegativeThreshold(detectorThreshold)};
}

}  // namespace corvane
