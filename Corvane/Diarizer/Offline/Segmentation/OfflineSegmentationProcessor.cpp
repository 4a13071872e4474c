#include "Corvane/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {
namespace {

using DiagnosticText::fixed;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::array<float, 9> winningThresholds = {0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

const AppLogger& segmentationLogger() {
  static const AppLogger instance("OfflineSegmentation");
  return instance;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The running statistics of one call, for the closing diagnostics.
struct Statistics {
  std::vector<std::int64_t> classCounts;
  std::vector<float> classProbabilitySums;
  std::array<std::int64_t, winningThresholds.size()> winningCounters{};
  std::int64_t speechFrames = 0;
  double winningSum = 0;
  double emptySum = 0;
  float winningMin = 1.0f;
  float winningMax = 0.0f;
  std::int64_t maskSpeechFrames = 0;
  Clock::duration prepareTotal{};
  Clock::duration predictionTotal{};
};

// Fills one window at a time, reading every sample of the source once: a window that
// overlaps the previous one keeps the overlap and reads only what follows it.
class WindowFiller {
 public:
  WindowFiller(const AudioSampleSource& source, std::int64_t windowLength, std::int64_t step)
      : source_(source),
        totalSamples_(source.sampleCount()),
        windowLength_(windowLength),
        step_(step),
        buffer_(static_cast<std::size_t>(windowLength), 0.0f) {}

  const std::vector<float>& fill(std::int64_t start) {
    const bool overlapsPrevious = previousStart_ && step_ < windowLength_ && *previousStart_ + step_ == start;
    if (!overlapsPrevious) {
      const std::int64_t count = std::min(totalSamples_ - start, windowLength_);
      std::fill(buffer_.begin(), buffer_.end(), 0.0f);
      if (count >= 1) source_.copySamples(buffer_.data(), start, count);
    } else {
      const std::int64_t overlap = windowLength_ - step_;
      std::copy(buffer_.end() - overlap, buffer_.end(), buffer_.begin());
      std::fill(buffer_.begin() + overlap, buffer_.end(), 0.0f);
      const std::int64_t readAt = start + overlap;
      const std::int64_t count = std::min(totalSamples_ - readAt, step_);
      if (count >= 1 && readAt != totalSamples_) source_.copySamples(buffer_.data() + overlap, readAt, count);
    }
    previousStart_ = start;
    return buffer_;
  }

 private:
  const AudioSampleSource& source_;
  std::int64_t totalSamples_;
  std::int64_t windowLength_;
  std::int64_t step_;
  std::vector<float> buffer_;
  std::optional<std::int64_t> previousStart_;
};

}  // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_({{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}}) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::ml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const SegmentationChunkHandler& chunkHandler) {
  const std::int64_t totalSamples = audioSource.sampleCount();
  if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();
  const double windowSeconds = config.segmentation.windowDurationSeconds;
  const auto sampleRate = static_cast<double>(config.segmentation.sampleRate);
  const std::int64_t windowLength = config.samplesPerWindow();
  const std::int64_t step = std::max<std::int64_t>(1, config.samplesPerStep());
  const float onset = config.segmentation.speechOnsetThreshold;
  logger_.debug("Offline segmentation: chunkSize=" + std::to_string(windowLength) +
                ", stepSize=" + std::to_string(step) + ", totalSamples=" + std::to_string(totalSamples));

  const std::size_t entries = powerset_.size();
  Statistics stats;
  stats.classCounts.assign(entries, 0);
  stats.classProbabilitySums.assign(entries, 0.0f);
  WindowFiller filler(audioSource, windowLength, step);
  bool handlerActive = static_cast<bool>(chunkHandler);
  std::int64_t globalChunkIndex = 0;

  // A silent window first, so that the first real batch does not pay for set-up.
  try {
    auto warmup = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowLength),
                                                    {1, 1, windowLength}, MLMultiArrayDataType::float32);
    warmup->reset(0);
    segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", warmup}}));
  } catch (const std::exception& error) {
    logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
  }

  SegmentationOutput output;
  output.numSpeakers = 3;
  const auto predict = [&](const std::shared_ptr<MLMultiArray>& input) {
    const auto interval = signposter_.beginInterval("Segmentation Model Prediction");
    platform::net::checkCancellation();
    const auto start = Clock::now();
    MLDictionaryFeatureProvider result =
        segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", input}}));
    stats.predictionTotal += Clock::now() - start;
    return result;
  };

  // Decodes the windows of `result` into the output, at most `starts.size()`; returns
  // how many it decoded.
  const auto decode = [&](const MLDictionaryFeatureProvider& result, std::span<const std::int64_t> starts) {
    std::shared_ptr<MLMultiArray> scores = result.multiArray("segments");
    if (!scores) scores = result.multiArray("log_prob");
    if (!scores) {
      for (const auto& [name, value] : result.dictionary()) {
        if ((scores = result.multiArray(name))) break;
      }
    }
    if (!scores) {
      std::string names = "[";
      for (std::size_t i = 0; i < result.dictionary().size(); ++i)
        names += (i ? ", \"" : "\"") + result.dictionary()[i].first + "\"";
      throw OfflineDiarizationError::processingFailed(
          "Segmentation model missing expected multiarray output. Available: " + names + "]");
    }
    const std::vector<std::int64_t>& shape = scores->shape();
    std::int64_t windows = 1, frames = 0, classes = 0;
    if (shape.size() == 2) {
      frames = shape[0];
      classes = shape[1];
    } else if (shape.size() == 3) {
      windows = shape[0];
      frames = shape[1];
      classes = shape[2];
    } else {
      throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                      StringUtils::shapeDescription(shape));
    }
    if (static_cast<std::int64_t>(entries) < classes) {
      logger_.error("Segmentation model returned " + std::to_string(classes) + " classes but only " +
                    std::to_string(entries) + " powerset entries available");
    }
    const double frameDuration = frames > 0 ? windowSeconds / static_cast<double>(frames) : 0;
    output.frameDuration = frameDuration;
    output.numFrames = frames;
    // Contiguous float32 is read in place; any other layout is gathered first.
    std::vector<float> gathered;
    const float* values = nullptr;
    if (scores->dataType() == MLMultiArrayDataType::float32 && scores->isContiguous()) {
      values = scores->data<float>();
    } else {
      gathered.resize(static_cast<std::size_t>(scores->count()));
      for (std::int64_t i = 0; i < scores->count(); ++i)
        gathered[static_cast<std::size_t>(i)] = static_cast<float>(scores->value(i));
      values = gathered.data();
    }
    const std::size_t usable = std::min(static_cast<std::size_t>(classes), entries);
    const std::int64_t decoded = std::min<std::int64_t>(windows, static_cast<std::int64_t>(starts.size()));
    for (std::int64_t k = 0; k < decoded; ++k) {
      const double offset = static_cast<double>(starts[static_cast<std::size_t>(k)]) / sampleRate;
      output.chunkOffsets.push_back(offset);
      std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(frames));
      std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f));
      for (std::int64_t f = 0; f < frames; ++f) {
        const float* row = values + (k * frames + f) * classes;
        std::vector<float> scoresRow(row, row + classes);
        std::size_t best = 0;
        float bestValue = std::numeric_limits<float>::lowest();
        for (std::size_t c = 0; c < scoresRow.size(); ++c) {
          if (scoresRow[c] > bestValue) {
            bestValue = scoresRow[c];
            best = c;
          }
        }
        const float normaliser = VDSPOperations::logSumExp(scoresRow);
        for (float& value : scoresRow) value -= normaliser;
        std::vector<float> probabilities(scoresRow.size());
        std::transform(scoresRow.begin(), scoresRow.end(), probabilities.begin(), [](float v) { return std::exp(v); });
        for (std::size_t c = 0; c < usable; ++c) stats.classProbabilitySums[c] += probabilities[c];
        if (best < entries) ++stats.classCounts[best];
        const std::size_t entry = std::min(best, entries - 1);
        const float empty = probabilities.empty() ? 0.0f : probabilities[0];
        const float winning = entry < probabilities.size() ? probabilities[entry] : 0.0f;
        std::vector<float>& frameWeights = weights[static_cast<std::size_t>(f)];
        for (const int speaker : powerset_[entry]) {
          if (speaker >= 0 && speaker < 3) frameWeights[static_cast<std::size_t>(speaker)] = 1.0f;
        }
        if (!powerset_[entry].empty()) {
          ++stats.speechFrames;
          for (std::size_t t = 0; t < winningThresholds.size(); ++t)
            if (winning >= winningThresholds[t]) ++stats.winningCounters[t];
          stats.winningSum += winning;
          stats.emptySum += empty;
          stats.winningMin = std::min(stats.winningMin, winning);
          stats.winningMax = std::max(stats.winningMax, winning);
        }
        if (std::clamp(1.0f - empty, 0.0f, 1.0f) >= onset) ++stats.maskSpeechFrames;
        logProbs[static_cast<std::size_t>(f)] = std::move(scoresRow);
      }
      if (globalChunkIndex == 0) {
        std::array<std::int64_t, 3> counts{};
        for (const auto& frameWeights : weights)
          for (std::size_t s = 0; s < 3; ++s)
            if (frameWeights[s] >= onset) ++counts[s];
        logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) +
                      ", " + std::to_string(counts[2]) + "]");
      }
      if (handlerActive) {
        const SegmentationChunk chunk{.chunkIndex = globalChunkIndex,
                                      .chunkOffsetSeconds = offset,
                                      .frameDuration = frameDuration,
                                      .logProbs = logProbs,
                                      .speakerWeights = weights};
        if (chunkHandler(chunk) == SegmentationChunkContinuation::stop) handlerActive = false;
      }
      output.logProbs.push_back(std::move(logProbs));
      output.speakerWeights.push_back(std::move(weights));
      ++globalChunkIndex;
    }
    return decoded;
  };

  std::vector<std::int64_t> starts;
  for (std::int64_t start = 0; start<totalSamples; start = start> totalSamples - step ? totalSamples : start + step)
    starts.push_back(start);
  if (starts.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");

  for (std::size_t first = 0; first < starts.size(); first += maxBatchWindows) {
    platform::net::checkCancellation();
    const std::size_t n = std::min<std::size_t>(maxBatchWindows, starts.size() - first);
    const std::span<const std::int64_t> batchStarts(starts.data() + first, n);
    const auto batchN = static_cast<std::int64_t>(n);
    auto input = memoryOptimizer_->getPooledBuffer(
        "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(windowLength),
        {batchN, 1, windowLength}, MLMultiArrayDataType::float32);
    const auto prepareStart = Clock::now();
    float* rows = input->data<float>();
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<float>& window = filler.fill(batchStarts[i]);
      std::copy(window.begin(), window.end(), rows + static_cast<std::int64_t>(i) * windowLength);
    }
    stats.prepareTotal += Clock::now() - prepareStart;
    std::int64_t decoded = decode(predict(input), batchStarts);
    // A model that answers one window per call (a rank-2 output) gets the rest of the
    // batch window by window rather than losing it.
    if (decoded < batchN) {
      auto single = memoryOptimizer_->getPooledBuffer("offline_segmentation_audio_1_" + std::to_string(windowLength),
                                                      {1, 1, windowLength}, MLMultiArrayDataType::float32);
      for (; decoded < batchN; ++decoded) {
        const float* row = rows + decoded * windowLength;
        std::copy(row, row + windowLength, single->data<float>());
        if (decode(predict(single), batchStarts.subspan(static_cast<std::size_t>(decoded), 1)) != 1) {
          throw OfflineDiarizationError::processingFailed("Segmentation model produced no window for a single input");
        }
      }
    }
  }

  output.numChunks = globalChunkIndex;

  std::int64_t total = 0;
  for (const std::int64_t count : stats.classCounts) total += count;
  if (total > 0) {
    const std::int64_t speech = total - stats.classCounts[0];
    logger_.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                  " totalFrames=" + std::to_string(total) +
                  " speechRatio=" + fixed(static_cast<double>(speech) / static_cast<double>(total), 3) +
                  " avgNonSpeechProb=" + fixed(stats.classProbabilitySums[0] / static_cast<double>(total), 3));
  }
  const std::int64_t all = output.numChunks * output.numFrames;
  if (all >= 1) {
    logger_.debug(
        "Segmentation mask speech frames = " + std::to_string(stats.maskSpeechFrames) + " / " + std::to_string(all) +
        " (ratio=" + fixed(static_cast<double>(stats.maskSpeechFrames) / static_cast<double>(all), 3) +
        ", speechSeconds≈" + fixed(output.frameDuration * static_cast<double>(stats.maskSpeechFrames), 1) + "s)");
  }
  if (stats.speechFrames > 0) {
    const auto n = static_cast<double>(stats.speechFrames);
    logger_.debug("Winning speaker probability stats: count=" + std::to_string(stats.speechFrames) +
                  ", avg=" + fixed(stats.winningSum / n, 3) + ", min=" + fixed(stats.winningMin, 3) +
                  ", max=" + fixed(stats.winningMax, 3));
    std::string distribution;
    for (std::size_t t = 0; t < winningThresholds.size(); ++t) {
      distribution +=
          (t ? ", ≥" : "≥") + fixed(winningThresholds[t], 3) + ":" + std::to_string(stats.winningCounters[t]);
    }
    logger_.debug("Winning probability distribution " + distribution);
    logger_.debug("Empty-class probability on speech frames: avg=" + fixed(stats.emptySum / n, 3));
  }
  if (output.numChunks > 0) {
    const auto w = static_cast<double>(output.numChunks);
    const double prepareMs = DiagnosticText::milliseconds(seconds(stats.prepareTotal));
    const double predictionMs = DiagnosticText::milliseconds(seconds(stats.predictionTotal));
    const std::string line = "Segmentation timings: windows=" + std::to_string(output.numChunks) +
                             " prepareTotal=" + fixed(prepareMs, 2) + "ms (perWindow=" + fixed(prepareMs / w, 4) +
                             "ms) predictionTotal=" + fixed(predictionMs, 2) +
                             "ms (perWindow=" + fixed(predictionMs / w, 4) + "ms)";
    logger_.debug(line);
    DiagnosticText::emitProfileLog(line, segmentationLogger());
  }
  return output;
}

}  // namespace corvane
