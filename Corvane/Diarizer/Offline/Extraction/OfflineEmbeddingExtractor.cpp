/*
 * Turns segmentation windows into speaker embeddings in two batched steps. A chunk's audio is cut
 * and queued for the filter bank; when that batch runs, each local speaker's weights become a
 * mask, and a usable mask yields an embedding, computed or reused. Embeddings then wait for the
 * PLDA batch, which adds their features and moves them to the output. The batches, counters and
 * reuse cache belong to one `Extraction`, made anew for each call, and at the end of the stream
 * the filter-bank batch must be flushed before the PLDA batch.
 */
#include "Corvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {
namespace {

using DiagnosticText::fixed;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// A weight above this counts as active, both when overlaps are looked for and when a mask's first
// and last frames are found.
constexpr float activityFloor = 0.001f;

float sum(const std::vector<float>& values) {
  float total = 0;
  for (const float value : values) total += value;
  return total;
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  return platform::dsp::dotProduct(a.data(), b.data(), std::min(a.size(), b.size()));
}

// What `processChunk` needs of a window once its filter-bank batch has run; entry k belongs to
// entry k of `fbankInputs_`.
struct ChunkBatchInfo {
  std::int64_t chunkIndex;
  double chunkOffsetSeconds;
  double frameDuration;
  Matrix<float> speakerWeights;  // [frame][local speaker]
};

struct EmbeddingPending {
  std::int64_t chunkIndex;
  std::int64_t speakerIndex;
  std::int64_t startFrame;
  std::int64_t endFrame;
  std::vector<float> frameWeights;
  double startTime;
  double endTime;
  std::vector<float> embedding256;
};

// The last embedding the model computed for a speaker slot, with the mask that produced it, at the
// segmentation's frame count.
struct CachedSpeakerEmbedding {
  std::vector<float> mask;
  std::vector<float> embedding;
};

}  // namespace

// The state of one extraction call: its batches, counters and timings.
class OfflineEmbeddingExtractor::Extraction {
 public:
  // The PLDA batch is at least 1 and otherwise at most the model's limit: with a limit of 32, a
  // configured 64 gives 32 and a configured 0 gives 1.
  Extraction(const OfflineEmbeddingExtractor& extractor, const AudioSampleSource& audioSource)
      : x_(extractor),
        audio_(audioSource),
        windowLength_(extractor.config_.samplesPerWindow()),
        totalSamples_(audioSource.sampleCount()),
        window_(static_cast<std::size_t>(windowLength_), 0.0f),
        fbankBatchSize_(std::min<std::int64_t>(extractor.modelBatchLimit_, 32)),
        pldaBatchSize_(
            std::max<std::int64_t>(1, std::min(extractor.modelBatchLimit_, extractor.config_.embedding.batchSize))),
        skip_(extractor.config_.embedding.skipStrategy) {
    output_.reserve(static_cast<std::size_t>(8 * std::max<std::int64_t>(1, extractor.config_.embedding.batchSize)));
  }

  std::vector<TimedEmbedding> run(SegmentationChunkStream& stream) {
    try {
      x_.performEmbeddingWarmup();
    } catch (const std::exception& error) {
      x_.logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
    }
    while (true) {
      platform::net::checkCancellation();
      std::optional<SegmentationChunk> chunk = stream.next();
      if (!chunk) break;
      intake(std::move(*chunk));
    }
    // Order matters: the last filter-bank flush can add to `pending_`, so the PLDA flush has to
    // follow it or those embeddings would be lost.
    if (!fbankInputs_.empty()) flushFbank();
    if (!pending_.empty()) flushPlda();
    summarize();
    return std::move(output_);
  }

 private:
  const OfflineDiarizerConfig& config() const { return x_.config_; }

  void intake(SegmentationChunk chunk) {
    const auto frames = static_cast<std::int64_t>(chunk.speakerWeights.rows());
    if (frames == 0) return;
    const double windowSeconds = config().segmentation.windowDurationSeconds;
    // A chunk without a positive frame duration gets one from the window: 10 s over 500 frames
    // gives 0.02 s.
    const double frameDuration =
        chunk.frameDuration > 0 ? chunk.frameDuration : windowSeconds / static_cast<double>(frames);
    // A NaN or infinite offset is useless as a position, so the window is then placed as if
    // windows lay end to end: chunk 3 of 10 s windows starts at 30 s.
    const double startSeconds = std::isfinite(chunk.chunkOffsetSeconds)
                                    ? chunk.chunkOffsetSeconds
                                    : static_cast<double>(chunk.chunkIndex) * windowSeconds;
    const std::int64_t start = std::clamp<std::int64_t>(
        SampleArithmetic::rounded(startSeconds * static_cast<double>(config().segmentation.sampleRate)), 0,
        totalSamples_);
    // Within one window length of the end the window is cut short: of 250,000 samples, a
    // 160,000-sample window from 100,000 has a count of 150,000. A start clamped to the very end
    // gives 0 and the chunk is dropped.
    const std::int64_t end = start >= totalSamples_ - windowLength_ ? totalSamples_ : start + windowLength_;
    const std::int64_t count = end - start;
    if (count <= 0) return;
    // The buffer is reused for every window; clearing it keeps an earlier window's samples from
    // showing wherever `copySamples` writes nothing.
    std::fill(window_.begin(), window_.end(), 0.0f);
    audio_.copySamples(window_.data(), start, windowLength_);
    fbankInputs_.push_back(x_.prepareFbankInput(window_.data(), count));
    ++windows_;
    // Queued in step with `fbankInputs_`; the offset and frame duration stored are the ones
    // settled above, so later times rest on them.
    infos_.push_back({chunk.chunkIndex, startSeconds, frameDuration, std::move(chunk.speakerWeights)});
    if (static_cast<std::int64_t>(fbankInputs_.size()) >= fbankBatchSize_) flushFbank();
  }

  void flushFbank() {
    const auto started = Clock::now();
    const auto outputs = x_.runFbankBatch(fbankInputs_);
    fbankTotal_ += Clock::now() - started;
    ++fbankBatches_;
    // Results are matched to windows by position alone, so a different count would give windows
    // the wrong features.
    if (outputs.size() != infos_.size()) {
      throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                      std::to_string(outputs.size()) + " vs " +
                                                      std::to_string(infos_.size()) + ")");
    }
    for (std::size_t k = 0; k < infos_.size(); ++k) processChunk(infos_[k], outputs[k]);
    // Embeddings are thus reused only within one filter-bank batch; the first window of the next
    // batch starts with an empty cache.
    if (skip_.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity) skipCache_.clear();
    fbankInputs_.clear();
    infos_.clear();
  }

  // One embedding for every local speaker of the window whose mask is usable.
  void processChunk(const ChunkBatchInfo& info, const std::shared_ptr<MLMultiArray>& fbankFeatures) {
    const std::size_t frames = info.speakerWeights.rows();
    const std::size_t speakers = info.speakerWeights.cols();
    if (frames == 0 || speakers == 0) return;
    // The minimum duration in whole frames, rounded up and at least 1: 1 s at 0.017 s a frame is
    // 58.8, so 59.
    const float minSegmentFrames =
        info.frameDuration > 0 ? static_cast<float>(std::max<std::int64_t>(
                                     1, SampleArithmetic::truncated(std::ceil(
                                            config().embedding.minSegmentDurationSeconds / info.frameDuration))))
                               : 1.0f;
    const std::vector<bool> overlapped = overlappedFrames(info.speakerWeights);
    const float* columns = speakerMajor(info.speakerWeights);
    for (std::size_t j = 0; j < speakers; ++j) {
      const std::optional<std::vector<float>> mask =
          chooseMask(std::span<const float>(columns + j * frames, frames), overlapped, minSegmentFrames);
      if (!mask) continue;
      const auto resampleStarted = Clock::now();
      // Only the model gets the resampled weights; the span, the cache and the stored mask keep
      // the segmentation's own frames.
      const std::vector<float> resampled = resampledToModel(*mask);
      const auto resampledAt = Clock::now();
      resampleTotal_ += resampledAt - resampleStarted;
      if (resampled.empty() || sum(resampled) <= 0) {
        ++emptyMasks_;
        continue;
      }
      std::vector<float> embedding = embed(j, *mask, resampled, fbankFeatures, resampledAt);
      enqueue(info, j, *mask, std::move(embedding));
    }
    maskEvaluations_ += static_cast<std::int64_t>(speakers);
  }

  // Frames where two or more local speakers are active; none unless overlaps are excluded.
  std::vector<bool> overlappedFrames(MatrixView<const float> weights) const {
    std::vector<bool> overlapped(weights.rows(), false);
    if (!config().embedding.excludeOverlap) return overlapped;
    for (std::size_t t = 0; t < weights.rows(); ++t) {
      int active = 0;
      for (const float weight : weights.row(t)) active += weight > activityFloor ? 1 : 0;
      overlapped[t] = active >= 2;
    }
    return overlapped;
  }

  // A speaker-major copy of the window's weights, in the pool's buffer for the shape.
  const float* speakerMajor(MatrixView<const float> weights) const {
    const auto f = static_cast<std::int64_t>(weights.rows()), s = static_cast<std::int64_t>(weights.cols());
    auto transposed = x_.memoryOptimizer_->getPooledBuffer(
        "offline_embedding_transposed_" + std::to_string(s) + "_" + std::to_string(f), {s, f},
        MLMultiArrayDataType::float32);
    float* columns = transposed->data<float>();
    for (std::size_t t = 0; t < weights.rows(); ++t) {
      const std::span<const float> row = weights.row(t);
      // Weight [t][j] goes to j × frames + t: with 589 frames, slot 2 at frame 10 lands at 1,188.
      for (std::size_t j = 0; j < weights.cols(); ++j) columns[j * weights.rows() + t] = row[j];
    }
    return columns;
  }

  // The speaker's mask without the overlapped frames when that leaves enough of it,
  // the whole mask otherwise; nothing when the speaker is active in less than a fifth
  // of the window (counted without overlaps).
  std::optional<std::vector<float>> chooseMask(std::span<const float> full, const std::vector<bool>& overlapped,
                                               float minSegmentFrames) {
    const auto started = Clock::now();
    const auto reject = [&]() -> std::optional<std::vector<float>> {
      maskTotal_ += Clock::now() - started;
      ++emptyMasks_;
      return std::nullopt;
    };
    std::vector<float> mask(full.begin(), full.end());
    if (sum(mask) <= 0) return reject();
    // Taken before overlapped frames are zeroed in place below.
    const float fullSum = sum(mask);
    for (std::size_t t = 0; t < mask.size(); ++t)
      if (overlapped[t]) mask[t] = 0;
    const float cleanSum = sum(mask);
    // For 0/1 weights the sum is the number of active frames. With 589 frames the limit is 117.8,
    // so 117 clean frames are refused and 118 pass.
    if (cleanSum < 0.2f * static_cast<float>(mask.size())) return reject();
    // Only a mask past the one-fifth test gets here: 130 clean frames of 589 with a minimum of 150
    // bring the overlapped frames back.
    if (cleanSum < minSegmentFrames) {
      ++fallbackMasks_;
      mask.assign(full.begin(), full.end());
    }
    maskTotal_ += Clock::now() - started;
    if ((cleanSum < minSegmentFrames ? fullSum : cleanSum) <= 0) {
      ++emptyMasks_;
      return std::nullopt;
    }
    return mask;
  }

  std::vector<float> resampledToModel(const std::vector<float>& mask) const {
    const auto frames = static_cast<int>(mask.size());
    if (frames == x_.weightFrameCount_) return mask;
    return WeightInterpolation::InterpolationCoefficients(frames, static_cast<int>(x_.weightFrameCount_))
        .interpolate(mask);
  }

  // The speaker's embedding: the previous one of the same slot when the masks are
  // alike enough (the mask-similarity skip), else a run of the embedding model.
  std::vector<float> embed(std::size_t slot, const std::vector<float>& mask, const std::vector<float>& resampled,
                           const std::shared_ptr<MLMultiArray>& fbankFeatures, Clock::time_point started) {
    const bool skipping = skip_.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;
    if (skipping) {
      // A hit leaves the cached mask alone, so later masks are compared with the one that produced
      // the embedding and small changes cannot add up window by window.
      if (const auto cached = skipCache_.find(slot); cached != skipCache_.end() && alike(mask, cached->second.mask)) {
        ++skipped_;
        return cached->second.embedding;
      }
    }
    std::vector<float> embedding = x_.runEmbeddingModel(fbankFeatures, x_.prepareWeightsInput(resampled));
    // Counts from the end of resampling, so preparing the weights is included; reused embeddings
    // add no time.
    embeddingTotal_ += Clock::now() - started;
    if (skipping) skipCache_[slot] = {mask, embedding};
    return embedding;
  }

  bool alike(const std::vector<float>& mask, const std::vector<float>& cached) const {
    // Masks of unlike length are not compared frame by frame, so only a threshold of 0 or less
    // accepts them.
    if (cached.size() != mask.size()) return skip_.threshold <= 0;
    const float denominator = std::sqrt(dot(mask, mask)) * std::sqrt(dot(cached, cached));
    // Cosine similarity: two 0/1 masks of 100 active frames sharing 95 give 95 / (10 × 10) = 0.95.
    // An all-zero mask would divide by 0 and is decided by the threshold alone.
    return denominator > 0 ? dot(mask, cached) / denominator >= skip_.threshold : skip_.threshold <= 0;
  }

  // Queues the embedding for the PLDA batch, with the span of its mask's active frames.
  void enqueue(const ChunkBatchInfo& info, std::size_t slot, const std::vector<float>& mask,
               std::vector<float> embedding) {
    std::int64_t startFrame = 0, endFrame = 0;
    bool any = false;
    for (std::size_t t = 0; t < mask.size(); ++t) {
      if (mask[t] > activityFloor) {
        if (!any) startFrame = static_cast<std::int64_t>(t);
        endFrame = static_cast<std::int64_t>(t);
        any = true;
      }
    }
    ++acceptedMasks_;
    activeFrameTotal_ += sum(mask);
    // The end time runs to the close of the last active frame: offset 10 s, 0.02 s a frame and
    // frames 5 to 9 give 10.1 s to 10.2 s. The embedding is copied here because it is moved into
    // `pendingEmbeddings_` next.
    pending_.push_back({info.chunkIndex, static_cast<std::int64_t>(slot), startFrame, endFrame, mask,
                        info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                        info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1), embedding});
    pendingEmbeddings_.push_back(std::move(embedding));
    if (static_cast<std::int64_t>(pendingEmbeddings_.size()) >= pldaBatchSize_) flushPlda();
  }

  void flushPlda() {
    const auto started = Clock::now();
    // `pending_` and `pendingEmbeddings_` are filled in step, so row i of the result belongs to
    // entry i; the count is checked below before a row is used.
    std::vector<std::vector<double>> rho = x_.pldaTransform_.transform(pendingEmbeddings_);
    pldaTotal_ += Clock::now() - started;
    if (rho.size() != pending_.size()) {
      throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                      std::to_string(pending_.size()) + ", got " +
                                                      std::to_string(rho.size()) + ")");
    }
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      EmbeddingPending& entry = pending_[i];
      // Entries leave in queue order, so the output follows the windows as they arrived and,
      // within each, the speaker slots. Mask floats are packed here.
      output_.push_back({entry.chunkIndex, entry.speakerIndex, entry.startFrame, entry.endFrame,
                         PackedWeights(entry.frameWeights), entry.startTime, entry.endTime,
                         std::move(entry.embedding256), std::move(rho[i])});
    }
    pending_.clear();
    pendingEmbeddings_.clear();
    ++pldaBatches_;
  }

  void summarize() const {
    const AppLogger& logger = x_.logger_;
    if (acceptedMasks_ == 0) {
      logger.debug("Embedding extractor produced no valid speaker masks");
    } else {
      logger.debug("Embedding masks generated: " + std::to_string(output_.size()) +
                   " (meanActiveFrames=" + fixed(activeFrameTotal_ / static_cast<double>(acceptedMasks_), 2) +
                   ", fallbackMasks=" + std::to_string(fallbackMasks_) + ", emptyMasks=" + std::to_string(emptyMasks_) +
                   ")");
    }
    if (windows_ == 0) return;
    // A count of 0 gives 0 instead of a division by zero.
    const auto per = [](double total, std::int64_t count) { return count ? total / static_cast<double>(count) : 0.0; };
    const double fbank = millisecondsOf(fbankTotal_), mask = millisecondsOf(maskTotal_),
                 resample = millisecondsOf(resampleTotal_), embed = millisecondsOf(embeddingTotal_),
                 plda = millisecondsOf(pldaTotal_);
    std::string line =
        "Embedding timings: fbankTotal=" + fixed(fbank, 2) + "ms (perWindow=" + fixed(per(fbank, windows_), 3) +
        "ms), maskPrepTotal=" + fixed(mask, 2) + "ms (perEval=" + fixed(per(mask, maskEvaluations_), 3) +
        "ms), resampleTotal=" + fixed(resample, 2) + "ms (perValid=" + fixed(per(resample, acceptedMasks_), 3) +
        "ms), embeddingTotal=" + fixed(embed, 2) + "ms (perValid=" + fixed(per(embed, acceptedMasks_), 3) +
        "ms), pldaTotal=" + fixed(plda, 2) + "ms (perValid=" + fixed(per(plda, acceptedMasks_), 3) +
        "ms), batches(fbank=" + std::to_string(fbankBatches_) + ", plda=" + std::to_string(pldaBatches_) + ")";
    // Reused embeddings are part of `acceptedMasks_`, so they also lower the mean embedding time
    // above.
    if (skipped_ >= 1) line += ", skipped=" + std::to_string(skipped_) + "/" + std::to_string(acceptedMasks_);
    logger.debug(line);
    DiagnosticText::emitProfileLog(line, logger);
  }

  const OfflineEmbeddingExtractor& x_;
  const AudioSampleSource& audio_;
  // Declared before `window_`, whose size is initialised from it; members are initialised in
  // declaration order.
  std::int64_t windowLength_;
  std::int64_t totalSamples_;
  std::vector<float> window_;
  std::int64_t fbankBatchSize_;
  std::int64_t pldaBatchSize_;
  OfflineDiarizerConfig::EmbeddingSkipStrategy skip_;
  std::vector<TimedEmbedding> output_;
  std::vector<std::shared_ptr<MLMultiArray>> fbankInputs_;
  std::vector<ChunkBatchInfo> infos_;
  std::vector<EmbeddingPending> pending_;
  std::vector<std::vector<float>> pendingEmbeddings_;
  std::map<std::size_t, CachedSpeakerEmbedding> skipCache_;
  std::int64_t windows_ = 0, fbankBatches_ = 0, pldaBatches_ = 0, maskEvaluations_ = 0, acceptedMasks_ = 0,
               fallbackMasks_ = 0, emptyMasks_ = 0, skipped_ = 0;
  double activeFrameTotal_ = 0;
  Clock::duration fbankTotal_{}, maskTotal_{}, resampleTotal_{}, embeddingTotal_{}, pldaTotal_{};
};

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         SegmentationChunkStream& segmentationStream) {
  return Extraction(*this, audioSource).run(segmentationStream);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         const SegmentationOutput& segmentation) {
  std::vector<SegmentationChunk> chunks;
  Matrix<float> unpacked;
  for (std::int64_t c = 0; c < segmentation.numChunks; ++c) {
    const auto i = static_cast<std::size_t>(c);
    // A packed window is unpacked into `unpacked`, which a later round overwrites, so the chunk
    // takes its own copy of the weights.
    const MatrixView<const float> weights = segmentation.weights(i, unpacked);
    // A window the segmentation holds no weights for is left out; later chunks keep their own
    // index.
    if (weights.empty()) continue;
    chunks.push_back(
        {.chunkIndex = c,
         .chunkOffsetSeconds = i < segmentation.chunkOffsets.size()
                                   ? segmentation.chunkOffsets[i]
                                   : config_.segmentation.windowDurationSeconds * static_cast<double>(c),
         .frameDuration = segmentation.frameDuration,
         .logProbs = i < segmentation.logProbs.extent(0) ? Matrix<float>(segmentation.logProbs[i]) : Matrix<float>(),
         .speakerWeights = Matrix<float>(weights)});
  }
  // The stream is built already finished, so `next` never has to wait and the same loop serves
  // live and stored segmentations.
  SegmentationChunkStream stream(std::move(chunks));
  return extractEmbeddings(audioSource, stream);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation) {
  // The temporary source lives until the call returns, which is as long as the extraction refers
  // to it.
  return extractEmbeddings(ArrayAudioSampleSource(audio), segmentation);
}

}  // namespace corvane
