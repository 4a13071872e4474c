/*
 * Runs a segmentation model over audio cut into fixed-length windows and decodes its class scores
 * into per-frame speaker weights. `process` creates one Run, which lists the window starts, warms
 * the model up and then handles the windows in batches: WindowFiller loads the samples, `predict`
 * calls the model, BatchScores gives its answer one common shape, and `decode` writes the result
 * and notifies the optional handler. SegmentationStatistics observes the decoding and logs a
 * summary at the end. The counter decoded_ ties these steps together as write position and window
 * index, so windows must be decoded in order.
 */
#include "Corvane/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Segmentation/SegmentationDecoding.hpp"
#include "Corvane/Diarizer/Offline/Segmentation/SegmentationPowerset.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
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

// The counters are cumulative: a winning probability of 0.92 is counted under 0.5, 0.7, 0.8 and
// 0.9.
constexpr std::array<float, 9> winningThresholds = {0.5f, 0.7f, 0.8f, 0.9f, 0.95f, 0.98f, 0.99f, 0.995f, 0.999f};

// The running statistics of one call, gathered frame by frame as decoding reports
// them, and the closing diagnostics written from them.
class SegmentationStatistics final : public SegmentationDecodingObserver {
 public:
  // Keeps the powerset by reference, so the powerset must outlive the statistics.
  SegmentationStatistics(const SegmentationPowerset& powerset, float onset)
      : powerset_(powerset),
        onset_(onset),
        classCounts_(powerset.classes.size(), 0),
        classProbabilitySums_(powerset.classes.size(), 0.0f) {}

  // Called once per decoded frame with the index of the winning class. Index 0 is read as the
  // class without speakers, while speech itself is recognised by a class whose speaker list is not
  // empty.
  void frameDecoded(std::size_t best, std::span<const float> probabilities) override {
    const std::size_t entries = powerset_.classes.size();
    for (std::size_t c = 0; c < std::min(entries, probabilities.size()); ++c)
      classProbabilitySums_[c] += probabilities[c];
    if (best < entries) ++classCounts_[best];
    // An index beyond the powerset is left out of the histogram above but handled as the last
    // class here, which keeps the lookup below in range. This needs a powerset of at least one
    // class.
    const std::size_t entry = std::min(best, entries - 1);
    const float empty = probabilities.empty() ? 0.0f : probabilities[0];
    const float winning = entry < probabilities.size() ? probabilities[entry] : 0.0f;
    if (!powerset_.classes[entry].empty()) {
      ++speechFrames_;
      for (std::size_t t = 0; t < winningThresholds.size(); ++t)
        if (winning >= winningThresholds[t]) ++winningCounters_[t];
      winningSum_ += winning;
      emptySum_ += empty;
      winningMin_ = std::min(winningMin_, winning);
      winningMax_ = std::max(winningMax_, winning);
    }
    // Independent of which class won: with an empty-class probability of 0.4 and an onset of 0.5
    // the frame counts, as 0.6 >= 0.5, even if the empty class is the most probable single one.
    if (std::clamp(1.0f - empty, 0.0f, 1.0f) >= onset_) ++maskSpeechFrames_;
  }

  void log(const AppLogger& logger, const SegmentationOutput& output) const {
    logHistogram(logger);
    // Counts frames per window, so audio covered by several overlapping windows is counted several
    // times, also in the seconds logged below.
    const std::int64_t all = output.numChunks * output.numFrames;
    if (all >= 1) {
      logger.debug("Segmentation mask speech frames = " + std::to_string(maskSpeechFrames_) + " / " +
                   std::to_string(all) +
                   " (ratio=" + fixed(static_cast<double>(maskSpeechFrames_) / static_cast<double>(all), 3) +
                   ", speechSeconds≈" + fixed(output.frameDuration * static_cast<double>(maskSpeechFrames_), 1) + "s)");
    }
    logWinning(logger);
    if (output.numChunks > 0) logTimings(logger, output.numChunks);
  }

  // Added to by Run around its own steps; both stay zero until then.
  Clock::duration prepareTotal{};
  Clock::duration predictionTotal{};

 private:
  void logHistogram(const AppLogger& logger) const {
    std::int64_t total = 0;
    for (const std::int64_t count : classCounts_) total += count;
    if (total <= 0) return;
    // Everything not won by class 0 is reported as speech: counts {60, 30, 10} give 40 of 100 and
    // a ratio of 0.400.
    const std::int64_t speech = total - classCounts_[0];
    logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                 " totalFrames=" + std::to_string(total) +
                 " speechRatio=" + fixed(static_cast<double>(speech) / static_cast<double>(total), 3) +
                 " avgNonSpeechProb=" + fixed(classProbabilitySums_[0] / static_cast<double>(total), 3));
  }

  void logWinning(const AppLogger& logger) const {
    // Avoids dividing by zero, and keeps the starting values of the minimum and maximum out of the
    // log.
    if (speechFrames_ <= 0) return;
    const auto n = static_cast<double>(speechFrames_);
    logger.debug("Winning speaker probability stats: count=" + std::to_string(speechFrames_) + ", avg=" +
                 fixed(winningSum_ / n, 3) + ", min=" + fixed(winningMin_, 3) + ", max=" + fixed(winningMax_, 3));
    std::string distribution;
    for (std::size_t t = 0; t < winningThresholds.size(); ++t)
      distribution += (t ? ", ≥" : "≥") + fixed(winningThresholds[t], 3) + ":" + std::to_string(winningCounters_[t]);
    logger.debug("Winning probability distribution " + distribution);
    logger.debug("Empty-class probability on speech frames: avg=" + fixed(emptySum_ / n, 3));
  }

  // Divides by the window count, so it must be above zero; `log` checks that before calling.
  void logTimings(const AppLogger& logger, std::int64_t windows) const {
    const auto w = static_cast<double>(windows);
    const double prepareMs = millisecondsOf(prepareTotal);
    const double predictionMs = millisecondsOf(predictionTotal);
    const std::string line = "Segmentation timings: windows=" + std::to_string(windows) +
                             " prepareTotal=" + fixed(prepareMs, 2) + "ms (perWindow=" + fixed(prepareMs / w, 4) +
                             "ms) predictionTotal=" + fixed(predictionMs, 2) +
                             "ms (perWindow=" + fixed(predictionMs / w, 4) + "ms)";
    logger.debug(line);
    DiagnosticText::emitProfileLog(line, logger);
  }

  const SegmentationPowerset& powerset_;
  float onset_;
  std::vector<std::int64_t> classCounts_;
  std::vector<float> classProbabilitySums_;
  std::array<std::int64_t, winningThresholds.size()> winningCounters_{};
  std::int64_t speechFrames_ = 0;
  double winningSum_ = 0;
  double emptySum_ = 0;
  // Minimum and maximum start at the opposite ends of the probability range, so the first speech
  // frame replaces them.
  float winningMin_ = 1.0f;
  float winningMax_ = 0.0f;
  std::int64_t maskSpeechFrames_ = 0;
};

// Fills one window at a time, reading every sample of the source once: a window that
// overlaps the previous one keeps the overlap and reads only what follows it.
class WindowFiller {
 public:
  // The source is kept by reference and its sample count is read once, so it must outlive the
  // filler and keep its length.
  WindowFiller(const AudioSampleSource& source, std::int64_t windowLength, std::int64_t step)
      : source_(source),
        totalSamples_(source.sampleCount()),
        windowLength_(windowLength),
        step_(step),
        buffer_(static_cast<std::size_t>(windowLength), 0.0f) {}

  // Returns the internal buffer, which the next call overwrites, so the caller has to copy it
  // first. Starts should come in ascending steps to benefit from the kept overlap; any other start
  // is still correct but reads the full window.
  const std::vector<float>& fill(std::int64_t start) {
    // Reuse requires that this window begins exactly one step after the previous one and that the
    // windows overlap at all.
    const bool overlapsPrevious = previousStart_ && step_ < windowLength_ && *previousStart_ + step_ == start;
    if (!overlapsPrevious) {
      const std::int64_t count = std::min(totalSamples_ - start, windowLength_);
      // Zeroing first pads a window that runs past the end of the audio: with 100 samples, length
      // 40 and start 80, 20 samples are read and 20 stay silent.
      std::fill(buffer_.begin(), buffer_.end(), 0.0f);
      if (count >= 1) source_.copySamples(buffer_.data(), start, count);
    } else {
      const std::int64_t overlap = windowLength_ - step_;
      // Moves the shared tail to the front. With length 10 and step 4, going from start 0 to 4
      // keeps samples 4 to 9 in slots 0 to 5 and reads samples 10 to 13 into slots 6 to 9. The
      // ranges may overlap, which a forward copy allows because the destination begins first.
      std::copy(buffer_.end() - overlap, buffer_.end(), buffer_.begin());
      // Clears the old samples behind the overlap, so that a short or skipped read leaves silence
      // rather than leftovers.
      std::fill(buffer_.begin() + overlap, buffer_.end(), 0.0f);
      const std::int64_t readAt = start + overlap;
      // Zero or negative once the kept overlap already reaches the end of the audio; then nothing
      // is read.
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
  // Empty until the first fill, which forces a full read.
  std::optional<std::int64_t> previousStart_;
};

// A prediction's scores as one [window][frame][class] block: read in place when they
// are contiguous 32-bit floats, gathered otherwise.
class BatchScores {
 public:
  // Looks for the scores under "segments", then "log_prob", and otherwise takes the first output
  // that is a multiarray. The error for a model with none lists the output names, to show what it
  // offered.
  explicit BatchScores(const MLDictionaryFeatureProvider& result) {
    std::shared_ptr<MLMultiArray> scores = result.multiArray("segments");
    if (!scores) scores = result.multiArray("log_prob");
    for (std::size_t i = 0; !scores && i < result.dictionary().size(); ++i)
      scores = result.multiArray(result.dictionary()[i].first);
    if (!scores) {
      std::string names = "[";
      for (std::size_t i = 0; i < result.dictionary().size(); ++i)
        names += (i ? ", \"" : "\"") + result.dictionary()[i].first + "\"";
      throw OfflineDiarizationError::processingFailed(
          "Segmentation model missing expected multiarray output. Available: " + names + "]");
    }
    const std::vector<std::int64_t>& shape = scores->shape();
    // Rank 2 is read as a single window of [frame][class], so {100, 7} becomes {1, 100, 7}; rank 3
    // is taken as it stands.
    if (shape.size() != 2 && shape.size() != 3) {
      throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " +
                                                      StringUtils::shapeDescription(shape));
    }
    // Negative extents become 0, since converting them directly to an unsigned size would give a
    // huge number.
    const auto extent = [](std::int64_t value) { return static_cast<std::size_t>(std::max<std::int64_t>(0, value)); };
    const TensorView<const float, 3>::Shape blockShape =
        shape.size() == 2 ? TensorView<const float, 3>::Shape{1, extent(shape[0]), extent(shape[1])}
                          : TensorView<const float, 3>::Shape{extent(shape[0]), extent(shape[1]), extent(shape[2])};
    const float* values = nullptr;
    // The pointer can be used directly only if the elements are 32-bit floats without gaps;
    // otherwise each value is fetched and converted into gathered_.
    if (scores->dataType() == MLMultiArrayDataType::float32 && scores->isContiguous()) {
      values = scores->data<float>();
    } else {
      gathered_.resize(static_cast<std::size_t>(scores->count()));
      for (std::int64_t i = 0; i < scores->count(); ++i)
        gathered_[static_cast<std::size_t>(i)] = static_cast<float>(scores->value(i));
      values = gathered_.data();
    }
    array_ = std::move(scores);
    view_ = {values, blockShape};
  }

  // Points into array_ or gathered_, so it is valid only while this object lives.
  TensorView<const float, 3> view() const { return view_; }

 private:
  std::shared_ptr<MLMultiArray> array_;  // keeps the values read in place alive
  std::vector<float> gathered_;
  TensorView<const float, 3> view_;
};

}  // namespace

// One `process` call: the windows, their batches, the output being filled and the
// chunk handler's state.
class OfflineSegmentationProcessor::Run {
 public:
  // Stores most arguments by reference, so a Run must not outlive the call that made it. The step
  // is raised to at least 1, because a step of 0 would keep the loop over the window starts from
  // ending.
  Run(OfflineSegmentationProcessor& processor, const AudioSampleSource& source, const platform::ml::MLModel& model,
      const OfflineDiarizerConfig& config, const SegmentationChunkHandler& handler, bool keepLogProbabilities,
      ActivityStorage activityStorage)
      : processor_(processor),
        model_(model),
        handler_(handler),
        handlerActive_(static_cast<bool>(handler)),
        keepLogProbabilities_(keepLogProbabilities),
        packActivity_(activityStorage == ActivityStorage::bits),
        windowSeconds_(config.segmentation.windowDurationSeconds),
        sampleRate_(static_cast<double>(config.segmentation.sampleRate)),
        onset_(config.segmentation.speechOnsetThreshold),
        windowLength_(config.samplesPerWindow()),
        step_(std::max<std::int64_t>(1, config.samplesPerStep())),
        powerset_(SegmentationPowerset::forModel(model)),
        statistics_(powerset_, onset_),
        filler_(source, windowLength_, step_) {
    const std::int64_t totalSamples = source.sampleCount();
    // Audio without samples is reported here, before any model call.
    if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();
    processor_.logger_.debug("Offline segmentation: chunkSize=" + std::to_string(windowLength_) +
                             ", stepSize=" + std::to_string(step_) + ", totalSamples=" + std::to_string(totalSamples));
    // Jumps to the end instead of adding a step that would pass it, so the sum cannot overflow.
    // With 10 samples and a step of 4 the starts are 0, 4 and 8: from 8, which is above 10 - 4,
    // the loop goes straight to 10 and stops.
    for (std::int64_t start = 0; start<totalSamples; start = start> totalSamples - step_ ? totalSamples : start + step_)
      starts_.push_back(start);
  }

  // Meant for one call per object, because it moves the filled output out.
  SegmentationOutput run() {
    warmUp();
    if (starts_.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
    // The last batch holds whatever remains, so it may be smaller than maxBatchWindows.
    for (std::size_t first = 0; first < starts_.size(); first += maxBatchWindows) {
      platform::net::checkCancellation();
      const std::size_t n = std::min<std::size_t>(maxBatchWindows, starts_.size() - first);
      runBatch(std::span<const std::int64_t>(starts_).subspan(first, n));
    }
    // Set from the windows actually decoded, and before logging, since the statistics divide by
    // it.
    output_.numChunks = decoded_;
    statistics_.log(processor_.logger_, output_);
    return std::move(output_);
  }

 private:
  // A silent window first, so that the first real batch does not pay for set-up.
  void warmUp() {
    // Warm-up is optional: a standard exception is only logged at debug level, and the real
    // batches follow regardless.
    try {
      auto warmup =
          processor_.memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(windowLength_),
                                                       {1, 1, windowLength_}, MLMultiArrayDataType::float32);
      warmup->reset(0);
      model_.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", warmup}}));
    } catch (const std::exception& error) {
      processor_.logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }
  }

  // Fills one input row per window, predicts them together and decodes the answer. The pool key
  // names both the batch size and the window length, so differently shaped inputs use different
  // keys.
  void runBatch(std::span<const std::int64_t> starts) {
    const auto n = static_cast<std::int64_t>(starts.size());
    auto input = processor_.memoryOptimizer_->getPooledBuffer(
        "offline_segmentation_audio_" + std::to_string(n) + "_" + std::to_string(windowLength_), {n, 1, windowLength_},
        MLMultiArrayDataType::float32);
    const auto prepareStart = Clock::now();
    float* rows = input->data<float>();
    for (std::int64_t i = 0; i < n; ++i) {
      // Filled in ascending order, across batches too, which lets the filler reuse the overlap
      // with the previous window.
      const std::vector<float>& window = filler_.fill(starts[static_cast<std::size_t>(i)]);
      std::copy(window.begin(), window.end(), rows + i * windowLength_);
    }
    statistics_.prepareTotal += Clock::now() - prepareStart;
    // The count may be lower than the batch size, as with a rank-2 answer, which holds one window.
    std::int64_t decoded = decode(predict(input), starts);
    if (decoded == n) return;
    // A model that answers one window per call (a rank-2 output) gets the rest of the
    // batch window by window rather than losing it.
    auto single =
        processor_.memoryOptimizer_->getPooledBuffer("offline_segmentation_audio_1_" + std::to_string(windowLength_),
                                                     {1, 1, windowLength_}, MLMultiArrayDataType::float32);
    // Continues after the windows already decoded: if a batch of 8 yielded 1, windows 1 to 7 are
    // copied from the batch input, which must still hold its samples, and predicted one at a time.
    for (; decoded < n; ++decoded) {
      const float* row = rows + decoded * windowLength_;
      std::copy(row, row + windowLength_, single->data<float>());
      // Anything but one window would shift the index of every later window, so the call fails
      // instead.
      if (decode(predict(single), starts.subspan(static_cast<std::size_t>(decoded), 1)) != 1) {
        throw OfflineDiarizationError::processingFailed("Segmentation model produced no window for a single input");
      }
    }
  }

  MLDictionaryFeatureProvider predict(const std::shared_ptr<MLMultiArray>& input) {
    const auto interval = processor_.signposter_.beginInterval("Segmentation Model Prediction");
    // Checked here as well as per batch, because the window-by-window path makes many predictions
    // within one batch.
    platform::net::checkCancellation();
    const auto start = Clock::now();
    MLDictionaryFeatureProvider result = model_.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", input}}));
    // Adds only completed predictions; one that throws leaves the total unchanged.
    statistics_.predictionTotal += Clock::now() - start;
    return result;
  }

  // Decodes the windows of `result` into the output, at most `starts.size()` of them;
  // returns how many it decoded.
  std::int64_t decode(const MLDictionaryFeatureProvider& result, std::span<const std::int64_t> starts) {
    // Must stay alive for the whole function, as `scores` reads from memory it holds.
    const BatchScores batch(result);
    const TensorView<const float, 3> scores = batch.view();
    // The model may return more windows than were asked for; the surplus is ignored.
    const std::size_t windows = std::min(scores.extent(0), starts.size());
    if (powerset_.classes.size() < scores.extent(2)) {
      processor_.logger_.error("Segmentation model returned " + std::to_string(scores.extent(2)) +
                               " classes but only " + std::to_string(powerset_.classes.size()) +
                               " powerset entries available");
    }
    // Has to precede the subviews below, since the first call allocates the tensors they refer to.
    shapeOutput(scores.extent(1), scores.extent(2));
    const auto first = static_cast<std::size_t>(decoded_);
    // Kept results are written straight to their final place, from window decoded_ on; results
    // that are not kept go to batch scratch that starts at 0 and is overwritten by the next batch.
    const TensorView<float, 3> logProbs =
        keepLogProbabilities_ ? output_.logProbs.subview(first, windows) : batchLogProbs_.subview(0, windows);
    const TensorView<float, 3> weights =
        packActivity_ ? batchWeights_.subview(0, windows) : output_.speakerWeights.subview(first, windows);
    decodeSegmentation(scores.subview(0, windows), powerset_, logProbs, weights, &statistics_);
    for (std::size_t k = 0; k < windows; ++k) {
      // Offsets are in seconds: a start of 32000 at 16000 samples per second gives 2.0. It must be
      // appended before `deliver`, which reads the last entry.
      output_.chunkOffsets.push_back(static_cast<double>(starts[k]) / sampleRate_);
      // Packed now, because the scratch weights are reused by the next batch.
      if (packActivity_) output_.activity.append(weights[k]);
      if (decoded_ == 0) logFirstWindow(weights[k]);
      deliver(logProbs[k], weights[k]);
      // Incremented last, as logFirstWindow and `deliver` rely on the index of the current window.
      ++decoded_;
    }
    return static_cast<std::int64_t>(windows);
  }

  // The output holds every window from the first decoded batch on; a model whose frame
  // or class count changes from one prediction to the next cannot be laid out in it.
  void shapeOutput(std::size_t frames, std::size_t classes) {
    // The frame and class counts are known only once the model has answered, so storage is sized
    // at the first decode: for all windows where the output keeps the data, for one batch where it
    // is scratch.
    if (decoded_ == 0) {
      const auto speakers = static_cast<std::size_t>(powerset_.speakerCount);
      if (keepLogProbabilities_) {
        output_.logProbs.assign({starts_.size(), frames, classes});
      } else {
        batchLogProbs_.assign({static_cast<std::size_t>(maxBatchWindows), frames, classes});
      }
      if (packActivity_) {
        batchWeights_.assign({static_cast<std::size_t>(maxBatchWindows), frames, speakers});
        output_.activity = SpeakerActivity(frames, speakers);
      } else {
        output_.speakerWeights.assign({starts_.size(), frames, speakers});
      }
      output_.numFrames = static_cast<std::int64_t>(frames);
      output_.numSpeakers = powerset_.speakerCount;
      // A 10 s window of 500 frames gives 0.02 s per frame; a model that returns no frames gives 0
      // rather than a division by zero.
      output_.frameDuration = frames > 0 ? windowSeconds_ / static_cast<double>(frames) : 0;
      return;
    }
    // Whichever tensor was allocated at the first decode carries the agreed frame and class
    // counts.
    const Tensor3<float>& logProbs = keepLogProbabilities_ ? output_.logProbs : batchLogProbs_;
    if (logProbs.extent(1) != frames || logProbs.extent(2) != classes) {
      throw OfflineDiarizationError::processingFailed("Segmentation output changed from " +
                                                      std::to_string(logProbs.extent(1)) + " frames of " +
                                                      std::to_string(logProbs.extent(2)) + " classes to " +
                                                      std::to_string(frames) + " frames of " + std::to_string(classes));
    }
  }

  // Counts, for each local speaker, the frames whose weight reaches the onset threshold.
  void logFirstWindow(MatrixView<const float> weights) const {
    std::string counts;
    for (std::size_t s = 0; s < weights.cols(); ++s) {
      std::int64_t active = 0;
      for (std::size_t f = 0; f < weights.rows(); ++f) active += weights(f, s) >= onset_ ? 1 : 0;
      counts += (s ? ", " : "") + std::to_string(active);
    }
    processor_.logger_.debug("Chunk 0 speaker frame counts: [" + counts + "]");
  }

  // Builds the chunk only while a handler is listening, which spares the matrices otherwise. They
  // are made as separate matrices, since the scratch views change with the next batch.
  void deliver(MatrixView<const float> logProbs, MatrixView<const float> weights) {
    if (!handlerActive_) return;
    const SegmentationChunk chunk{.chunkIndex = decoded_,
                                  .chunkOffsetSeconds = output_.chunkOffsets.back(),
                                  .frameDuration = output_.frameDuration,
                                  .logProbs = Matrix<float>(logProbs),
                                  .speakerWeights = Matrix<float>(weights)};
    // A stop request ends the notifications only; the remaining windows are still segmented and
    // returned.
    if (handler_(chunk) == SegmentationChunkContinuation::stop) handlerActive_ = false;
  }

  OfflineSegmentationProcessor& processor_;
  const platform::ml::MLModel& model_;
  const SegmentationChunkHandler& handler_;
  bool handlerActive_;
  bool keepLogProbabilities_;
  bool packActivity_;
  double windowSeconds_;
  double sampleRate_;
  float onset_;
  std::int64_t windowLength_;
  std::int64_t step_;
  // Declaration order matters from here back to onset_: members are initialised in this order,
  // statistics_ takes powerset_ and onset_, and filler_ takes windowLength_ and step_.
  SegmentationPowerset powerset_;
  SegmentationStatistics statistics_;
  WindowFiller filler_;
  std::vector<std::int64_t> starts_;
  SegmentationOutput output_;
  Tensor3<float> batchLogProbs_;  // the batch's windows, when the output keeps none
  Tensor3<float> batchWeights_;   // the batch's activity, when the output packs it
  std::int64_t decoded_ = 0;      // windows decoded so far: the next window's index
};

// The processor's own table starts from the three-speaker powerset, whereas each Run derives the
// one it decodes with from the model it is given.
OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_(SegmentationPowerset::threeSpeakers().classes) {}

// All state of a call lives in a temporary Run; what calls on the same processor share is its
// logger, signposter and buffer pool.
SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const platform::ml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const SegmentationChunkHandler& chunkHandler,
                                                         bool keepLogProbabilities, ActivityStorage activityStorage) {
  return Run(*this, audioSource, segmentationModel, config, chunkHandler, keepLogProbabilities, activityStorage).run();
}

}  // namespace corvane
