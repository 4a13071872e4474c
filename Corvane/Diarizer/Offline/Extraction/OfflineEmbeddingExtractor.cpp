#include "Corvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Extraction/WeightInterpolation.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/SampleArithmetic.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {
namespace {

using DiagnosticText::fixed;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr float activityFloor = 0.001f;

const AppLogger& embeddingLogger() {
  static const AppLogger instance("OfflineEmbedding");
  return instance;
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

float sum(const std::vector<float>& values) {
  float total = 0;
  for (const float value : values) total += value;
  return total;
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  return platform::dsp::dotProduct(a.data(), b.data(), std::min(a.size(), b.size()));
}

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

struct CachedSpeakerEmbedding {
  std::vector<float> mask;
  std::vector<float> embedding;
};

}  // namespace

// The state of one extraction call: its batches, counters and timings.
class OfflineEmbeddingExtractor::Extraction {
 public:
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
    const double frameDuration =
        chunk.frameDuration > 0 ? chunk.frameDuration : windowSeconds / static_cast<double>(frames);
    const double startSeconds = std::isfinite(chunk.chunkOffsetSeconds)
                                    ? chunk.chunkOffsetSeconds
                                    : static_cast<double>(chunk.chunkIndex) * windowSeconds;
    const std::int64_t start = std::clamp<std::int64_t>(
        SampleArithmetic::rounded(startSeconds * static_cast<double>(config().segmentation.sampleRate)), 0,
        totalSamples_);
    const std::int64_t end = start >= totalSamples_ - windowLength_ ? totalSamples_ : start + windowLength_;
    const std::int64_t count = end - start;
    if (count <= 0) return;
    std::fill(window_.begin(), window_.end(), 0.0f);
    audio_.copySamples(window_.data(), start, windowLength_);
    fbankInputs_.push_back(x_.prepareFbankInput(window_.data(), count));
    ++windows_;
    infos_.push_back({chunk.chunkIndex, startSeconds, frameDuration, std::move(chunk.speakerWeights)});
    if (static_cast<std::int64_t>(fbankInputs_.size()) >= fbankBatchSize_) flushFbank();
  }

  void flushFbank() {
    const auto started = Clock::now();
    const auto outputs = x_.runFbankBatch(fbankInputs_);
    fbankTotal_ += Clock::now() - started;
    ++fbankBatches_;
    if (outputs.size() != infos_.size()) {
      throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                      std::to_string(outputs.size()) + " vs " +
                                                      std::to_string(infos_.size()) + ")");
    }
    for (std::size_t k = 0; k < infos_.size(); ++k) processChunk(infos_[k], outputs[k]);
    if (skip_.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity) skipCache_.clear();
    fbankInputs_.clear();
    infos_.clear();
  }

  void processChunk(const ChunkBatchInfo& info, const std::shared_ptr<MLMultiArray>& fbankFeatures) {
    const std::size_t frames = info.speakerWeights.rows();
    const std::size_t speakers = info.speakerWeights.cols();
    if (frames == 0 || speakers == 0) return;
    const float minSegmentFrames =
        info.frameDuration > 0 ? static_cast<float>(std::max<std::int64_t>(
                                     1, SampleArithmetic::truncated(std::ceil(
                                            config().embedding.minSegmentDurationSeconds / info.frameDuration))))
                               : 1.0f;
    const bool excludeOverlap = config().embedding.excludeOverlap;
    std::vector<bool> overlapped(frames, false);
    if (excludeOverlap) {
      for (std::size_t t = 0; t < frames; ++t) {
        int active = 0;
        for (const float weight : info.speakerWeights.row(t)) active += weight > activityFloor ? 1 : 0;
        overlapped[t] = active >= 2;
      }
    }
    // Speaker-major copy of the window's weights from the pool.
    const auto f = static_cast<std::int64_t>(frames), s = static_cast<std::int64_t>(speakers);
    auto transposed = x_.memoryOptimizer_->getPooledBuffer(
        "offline_embedding_transposed_" + std::to_string(s) + "_" + std::to_string(f), {s, f},
        MLMultiArrayDataType::float32);
    float* columns = transposed->data<float>();
    std::fill(columns, columns + f * s, 0.0f);
    for (std::size_t t = 0; t < frames; ++t) {
      const std::span<const float> row = info.speakerWeights.row(t);
      for (std::size_t j = 0; j < speakers; ++j) columns[j * frames + t] = row[j];
    }

    for (std::size_t j = 0; j < speakers; ++j) {
      const auto maskStarted = Clock::now();
      const auto reject = [&] { ++emptyMasks_; };
      std::vector<float> full(columns + j * frames, columns + (j + 1) * frames);
      if (sum(full) <= 0) {
        maskTotal_ += Clock::now() - maskStarted;
        reject();
        continue;
      }
      std::vector<float> clean = full;
      if (excludeOverlap)
        for (std::size_t t = 0; t < frames; ++t)
          if (overlapped[t]) clean[t] = 0;
      const float cleanSum = sum(clean);
      if (cleanSum < 0.2f * static_cast<float>(frames)) {
        maskTotal_ += Clock::now() - maskStarted;
        reject();
        continue;
      }
      const bool useClean = cleanSum >= minSegmentFrames;
      if (!useClean) ++fallbackMasks_;
      const std::vector<float>& chosen = useClean ? clean : full;
      const auto resampleStarted = Clock::now();
      maskTotal_ += resampleStarted - maskStarted;
      const float chosenSum = sum(chosen);
      if (chosenSum <= 0) {
        reject();
        continue;
      }
      std::vector<float> resampled = f == x_.weightFrameCount_
                                         ? chosen
                                         : WeightInterpolation::InterpolationCoefficients(
                                               static_cast<int>(f), static_cast<int>(x_.weightFrameCount_))
                                               .interpolate(chosen);
      const auto resampled_at = Clock::now();
      resampleTotal_ += resampled_at - resampleStarted;
      if (resampled.empty() || sum(resampled) <= 0) {
        reject();
        continue;
      }
      std::vector<float> embedding;
      bool reused = false;
      const bool skipping = skip_.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;
      if (skipping) {
        const auto cached = skipCache_.find(j);
        if (cached != skipCache_.end()) {
          const CachedSpeakerEmbedding& entry = cached->second;
          if (entry.mask.size() == chosen.size()) {
            const float denominator = std::sqrt(dot(chosen, chosen)) * std::sqrt(dot(entry.mask, entry.mask));
            reused = denominator > 0 ? dot(chosen, entry.mask) / denominator >= skip_.threshold : skip_.threshold <= 0;
          } else {
            reused = skip_.threshold <= 0;
          }
          if (reused) {
            embedding = entry.embedding;
            ++skipped_;
          }
        }
      }
      if (!reused) {
        embedding = x_.runEmbeddingModel(fbankFeatures, x_.prepareWeightsInput(resampled));
        embeddingTotal_ += Clock::now() - resampled_at;
        if (skipping) skipCache_[j] = {chosen, embedding};
      }
      std::int64_t startFrame = 0, endFrame = 0;
      bool any = false;
      for (std::size_t t = 0; t < frames; ++t) {
        if (chosen[t] > activityFloor) {
          if (!any) startFrame = static_cast<std::int64_t>(t);
          endFrame = static_cast<std::int64_t>(t);
          any = true;
        }
      }
      ++acceptedMasks_;
      activeFrameTotal_ += chosenSum;
      pending_.push_back({info.chunkIndex, static_cast<std::int64_t>(j), startFrame, endFrame, chosen,
                          info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(startFrame),
                          info.chunkOffsetSeconds + info.frameDuration * static_cast<double>(endFrame + 1), embedding});
      pendingEmbeddings_.push_back(std::move(embedding));
      if (static_cast<std::int64_t>(pendingEmbeddings_.size()) >= pldaBatchSize_) flushPlda();
    }
    maskEvaluations_ += s;
  }

  void flushPlda() {
    const auto started = Clock::now();
    std::vector<std::vector<double>> rho = x_.pldaTransform_.transform(pendingEmbeddings_);
    pldaTotal_ += Clock::now() - started;
    if (rho.size() != pending_.size()) {
      throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                      std::to_string(pending_.size()) + ", got " +
                                                      std::to_string(rho.size()) + ")");
    }
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      EmbeddingPending& entry = pending_[i];
      output_.push_back({entry.chunkIndex, entry.speakerIndex, entry.startFrame, entry.endFrame,
                         std::move(entry.frameWeights), entry.startTime, entry.endTime, std::move(entry.embedding256),
                         std::move(rho[i])});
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
    const auto per = [](double total, std::int64_t count) { return count ? total / static_cast<double>(count) : 0.0; };
    const double fbank = milliseconds(fbankTotal_), mask = milliseconds(maskTotal_),
                 resample = milliseconds(resampleTotal_), embed = milliseconds(embeddingTotal_),
                 plda = milliseconds(pldaTotal_);
    std::string line =
        "Embedding timings: fbankTotal=" + fixed(fbank, 2) + "ms (perWindow=" + fixed(per(fbank, windows_), 3) +
        "ms), maskPrepTotal=" + fixed(mask, 2) + "ms (perEval=" + fixed(per(mask, maskEvaluations_), 3) +
        "ms), resampleTotal=" + fixed(resample, 2) + "ms (perValid=" + fixed(per(resample, acceptedMasks_), 3) +
        "ms), embeddingTotal=" + fixed(embed, 2) + "ms (perValid=" + fixed(per(embed, acceptedMasks_), 3) +
        "ms), pldaTotal=" + fixed(plda, 2) + "ms (perValid=" + fixed(per(plda, acceptedMasks_), 3) +
        "ms), batches(fbank=" + std::to_string(fbankBatches_) + ", plda=" + std::to_string(pldaBatches_) + ")";
    if (skipped_ >= 1) line += ", skipped=" + std::to_string(skipped_) + "/" + std::to_string(acceptedMasks_);
    logger.debug(line);
    DiagnosticText::emitProfileLog(line, embeddingLogger());
  }

  const OfflineEmbeddingExtractor& x_;
  const AudioSampleSource& audio_;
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
  for (std::int64_t c = 0; c < segmentation.numChunks; ++c) {
    const auto i = static_cast<std::size_t>(c);
    if (i >= segmentation.speakerWeights.extent(0) || segmentation.speakerWeights[i].empty()) continue;
    chunks.push_back(
        {.chunkIndex = c,
         .chunkOffsetSeconds = i < segmentation.chunkOffsets.size()
                                   ? segmentation.chunkOffsets[i]
                                   : config_.segmentation.windowDurationSeconds * static_cast<double>(c),
         .frameDuration = segmentation.frameDuration,
         .logProbs = i < segmentation.logProbs.extent(0) ? Matrix<float>(segmentation.logProbs[i]) : Matrix<float>(),
         .speakerWeights = Matrix<float>(segmentation.speakerWeights[i])});
  }
  SegmentationChunkStream stream(std::move(chunks));
  return extractEmbeddings(audioSource, stream);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const std::vector<float>& audio,
                                                                         const SegmentationOutput& segmentation) {
  return extractEmbeddings(ArrayAudioSampleSource(audio), segmentation);
}

}  // namespace corvane
