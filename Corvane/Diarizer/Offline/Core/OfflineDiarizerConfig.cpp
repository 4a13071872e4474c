/*
 * Builds, derives and checks the settings of the offline diarizer. A configuration starts from
 * defaults or from a flat record, may be copied with a speaker constraint, and is then validated
 * before the sample counts are relied on. The window length in samples is the base quantity: the
 * step is computed from it, and validation bounds the same product of duration and rate. Building
 * and copying check nothing themselves, so a bad value surfaces only when validate() runs.
 */
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include <algorithm>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {
namespace {

using StringUtils::shortestDecimal;

// The most samples a window may hold: the models take 32-bit sizes, and every frame
// and sample position derived from the window must stay far inside the 64-bit range.
constexpr double maxSamplesPerWindow = 2147483647.0;

}  // namespace

// Starts from a default configuration and overwrites only what Flat carries. Speaker counts and
// bounds, constrainedAssignment, zeroVoteReembed and exposeChunkEmbeddings therefore keep their
// defaults and have to be set on the result. A field added to Flat needs a line here too, or its
// value is silently dropped.
OfflineDiarizerConfig OfflineDiarizerConfig::fromFlat(const Flat& flat) {
  OfflineDiarizerConfig config;
  config.clustering.threshold = flat.clusteringThreshold;
  config.clustering.warmStartFa = flat.Fa;
  config.clustering.warmStartFb = flat.Fb;
  config.segmentation.windowDurationSeconds = flat.windowDuration;
  config.segmentation.sampleRate = flat.sampleRate;
  config.segmentation.stepRatio = flat.segmentationStepRatio;
  config.embedding.batchSize = flat.embeddingBatchSize;
  config.embedding.excludeOverlap = flat.embeddingExcludeOverlap;
  config.embedding.skipStrategy = flat.embeddingSkipStrategy;
  config.embedding.minSegmentDurationSeconds = flat.minSegmentDuration;
  config.postProcessing.minGapDurationSeconds = flat.minGapDuration;
  config.postProcessing.exclusiveSegments = flat.exclusiveSegments;
  config.segmentation.speechOnsetThreshold = flat.speechOnsetThreshold;
  config.segmentation.speechOffsetThreshold = flat.speechOffsetThreshold;
  config.segmentation.minDurationOn = flat.segmentationMinDurationOn;
  config.segmentation.minDurationOff = flat.segmentationMinDurationOff;
  config.vbx.maxIterations = flat.maxVBxIterations;
  config.vbx.convergenceTolerance = flat.convergenceTolerance;
  config.export_.embeddingsPath = flat.embeddingExportPath;
  return config;
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
  return SampleArithmetic::truncated(segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
  // The ratio is applied to the already truncated window, so the step follows the whole number of
  // samples a window really has: 0.2 of 160000 gives 32000.
  const std::int64_t step =
      SampleArithmetic::truncated(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
  // A small window or ratio can truncate to zero, as 0.2 × 3 samples = 0.6 does. A step of 0 would
  // never move the window start forward.
  return std::max<std::int64_t>(step, 1);
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = min;
  copy.clustering.maxSpeakers = max;
  // Dropping the exact count keeps it from coexisting with the bounds. Passing two empty bounds
  // thus removes every speaker constraint from the copy.
  copy.clustering.numSpeakers.reset();
  return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = exactly;
  // The reverse of the overload above: old bounds could contradict the exact count, so both are
  // cleared.
  copy.clustering.minSpeakers.reset();
  copy.clustering.maxSpeakers.reset();
  return copy;
}

// Comparisons are written so that NaN fails every check it takes part in.
void OfflineDiarizerConfig::validate() const {
  // Rules run in order and the first broken one throws, so later checks may build on earlier ones,
  // as the offset threshold does on the onset threshold.
  const auto invalid = OfflineDiarizationError::invalidConfiguration;
  const auto got = [](auto value) { return ", got " + shortestDecimal(value); };
  const auto& s = segmentation;
  requireField(clustering.threshold > 0 && clustering.threshold <= 2, "clustering.threshold",
               "must be within (0, 2]" + got(clustering.threshold), invalid);
  requireField(clustering.warmStartFa > 0 && clustering.warmStartFb > 0, "clustering warm-start Fa/Fb",
               "must be positive (Fa=" + shortestDecimal(clustering.warmStartFa) +
                   ", Fb=" + shortestDecimal(clustering.warmStartFb) + ")",
               invalid);
  requireField(s.windowDurationSeconds > 0, "segmentation.windowDurationSeconds",
               "must be positive" + got(s.windowDurationSeconds), invalid);
  requireField(s.sampleRate >= 1, "sampleRate", "must be positive", invalid);
  // Every window, step and frame position is derived from this product.
  const double windowSamples = s.windowDurationSeconds * static_cast<double>(s.sampleRate);
  // The limits match the truncation in samplesPerWindow(). Below 1 the window would truncate to 0
  // samples, while a product of 2147483647.5 still truncates to the largest allowed count, hence
  // the strict comparison with the maximum plus 1. An infinite duration fails here.
  requireField(windowSamples >= 1 && windowSamples < maxSamplesPerWindow + 1,
               "segmentation.windowDurationSeconds × sampleRate",
               "must give 1 to 2147483647 samples per window" + got(windowSamples), invalid);
  // At a ratio of 1 windows sit end to end; anything larger would leave samples between them that
  // no window covers.
  requireField(s.stepRatio > 0 && s.stepRatio <= 1, "segmentation.stepRatio",
               "must be within (0, 1]" + got(s.stepRatio), invalid);
  // Both batch size rules use their own error factory, so callers can tell them from the other
  // configuration errors.
  requireField(embedding.batchSize >= 1, "embeddingBatchSize", "must be > 0",
               OfflineDiarizationError::invalidBatchSize);
  requireField(embedding.batchSize <= 32, "embeddingBatchSize", "must be <= 32 to fit PLDA batch limits",
               OfflineDiarizationError::invalidBatchSize);
  requireField(vbx.maxIterations >= 1, "maxVBxIterations", "must be > 0, got " + std::to_string(vbx.maxIterations),
               invalid);
  requireField(vbx.convergenceTolerance > 0, "convergenceTolerance", "must be positive", invalid);
  requireField(embedding.minSegmentDurationSeconds >= 0, "embedding.minSegmentDuration", "must be >= 0", invalid);
  requireField(postProcessing.minGapDurationSeconds >= 0, "minGapDuration", "must be >= 0", invalid);
  // Checked even when zeroVoteReembed.enabled is false.
  requireField(zeroVoteReembed.minDurationSeconds >= 0, "zeroVoteReembed.minDurationSeconds",
               "must be >= 0" + got(zeroVoteReembed.minDurationSeconds), invalid);
  requireField(s.minDurationOn >= 0, "segmentation.minDurationOn", "must be >= 0", invalid);
  requireField(s.minDurationOff >= 0, "segmentation.minDurationOff", "must be >= 0", invalid);
  requireField(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1, "speechOnsetThreshold",
               "must be within [0, 1]" + got(s.speechOnsetThreshold), invalid);
  // Equal thresholds pass, as with the defaults of 0.5 and 0.5, but an offset of 0.6 under an
  // onset of 0.5 is refused.
  requireField(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold,
               "speechOffsetThreshold", "must be within [0, speechOnsetThreshold]" + got(s.speechOffsetThreshold),
               invalid);
}

}  // namespace corvane
