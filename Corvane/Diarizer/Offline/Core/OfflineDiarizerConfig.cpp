#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"

#include <algorithm>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {
namespace {

using StringUtils::shortestDecimal;

// The most samples a window may hold: the models take 32-bit sizes, and every frame
// and sample position derived from the window must stay far inside the 64-bit range.
constexpr double maxSamplesPerWindow = 2147483647.0;

[[noreturn]] void refuse(std::string message) {
  throw OfflineDiarizationError::invalidConfiguration(std::move(message));
}

}  // namespace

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
  const std::int64_t step =
      SampleArithmetic::truncated(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
  return std::max<std::int64_t>(step, 1);
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = min;
  copy.clustering.maxSpeakers = max;
  copy.clustering.numSpeakers.reset();
  return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = exactly;
  copy.clustering.minSpeakers.reset();
  copy.clustering.maxSpeakers.reset();
  return copy;
}

// Comparisons are written so that NaN fails every check it takes part in.
void OfflineDiarizerConfig::validate() const {
  if (!(clustering.threshold > 0 && clustering.threshold <= 2)) {
    refuse("clustering.threshold must be within (0, 2], got " + shortestDecimal(clustering.threshold));
  }
  if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0)) {
    refuse("clustering warm-start Fa/Fb must be positive (Fa=" + shortestDecimal(clustering.warmStartFa) +
           ", Fb=" + shortestDecimal(clustering.warmStartFb) + ")");
  }
  if (!(segmentation.windowDurationSeconds > 0)) {
    refuse("segmentation.windowDurationSeconds must be positive, got " +
           shortestDecimal(segmentation.windowDurationSeconds));
  }
  if (!(segmentation.sampleRate >= 1)) refuse("sampleRate must be positive");
  // Every window, step and frame position is derived from this product.
  const double windowSamples = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
  if (!(windowSamples >= 1 && windowSamples < maxSamplesPerWindow + 1)) {
    refuse("segmentation.windowDurationSeconds × sampleRate must give 1 to 2147483647 samples per window, got " +
           shortestDecimal(windowSamples));
  }
  if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1)) {
    refuse("segmentation.stepRatio must be within (0, 1], got " + shortestDecimal(segmentation.stepRatio));
  }
  if (!(embedding.batchSize >= 1)) {
    throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
  }
  if (!(embedding.batchSize <= 32)) {
    throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
  }
  if (!(vbx.maxIterations >= 1)) refuse("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  if (!(vbx.convergenceTolerance > 0)) refuse("convergenceTolerance must be positive");
  if (!(embedding.minSegmentDurationSeconds >= 0)) refuse("embedding.minSegmentDuration must be >= 0");
  if (!(postProcessing.minGapDurationSeconds >= 0)) refuse("minGapDuration must be >= 0");
  if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
    refuse("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
           shortestDecimal(zeroVoteReembed.minDurationSeconds));
  }
  if (!(segmentation.minDurationOn >= 0)) refuse("segmentation.minDurationOn must be >= 0");
  if (!(segmentation.minDurationOff >= 0)) refuse("segmentation.minDurationOff must be >= 0");
  if (!(segmentation.speechOnsetThreshold >= 0 && segmentation.speechOnsetThreshold <= 1)) {
    refuse("speechOnsetThreshold must be within [0, 1], got " + shortestDecimal(segmentation.speechOnsetThreshold));
  }
  if (!(segmentation.speechOffsetThreshold >= 0 &&
        segmentation.speechOffsetThreshold <= segmentation.speechOnsetThreshold)) {
    refuse("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
           shortestDecimal(segmentation.speechOffsetThreshold));
  }
}

}  // namespace corvane
