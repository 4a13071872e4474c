#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/AsrModelVersion.hpp"
#include "Corvane/ASR/Parakeet/ChunkMerging.hpp"
#include "Corvane/ASR/Parakeet/Language.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"
#include "Corvane/ASR/Parakeet/TdtWindowDecoder.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"

namespace corvane {

class AsrManager;

// A long recording's sample source with its chunking settings. Cuts the recording
// into overlapping chunks (on a grid, or moved to quiet places), decodes them in
// parallel on a pool of workers that share one window decoder, merges the chunk
// token lists at their seams and re-decodes speech lost at a seam. Other recognizer
// families build one only for its merging operations.
class ChunkProcessor {
 public:
  struct ChunkStartDecision {
    int64_t start = 0;
    bool useWarmupPrefix = false;
    bool operator==(const ChunkStartDecision&) const = default;
  };
  struct Layout {
    int64_t chunkSamples;
    int64_t strideSamples;
    int64_t melContextSamples;
    int64_t warmupPrefixSamples;
  };
  using ProgressHandler = std::function<void(double)>;
  using Clock = std::chrono::steady_clock;

  ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, int64_t totalSamples,
                 AppLogger logger = AppLogger("ChunkProcessor"), double overlapSeconds = 2.0,
                 int64_t melContextSamples = 1280, int64_t noMelWarmupPrefixFrames = 0);

  // Decodes the whole recording with the decoder's models and settings on
  // `parallelChunkConcurrency` workers. Progress is the fraction of the recording
  // covered by the chunks dispatched so far.
  ASRResult process(const TdtWindowDecoder& decoder, Clock::time_point startTime,
                    const ProgressHandler& progressHandler, std::optional<Language> language) const;
  // The same with the manager's window decoder, taken when its running call ends;
  // throws ASRError::notInitialized without models.
  ASRResult process(const AsrManager& manager, Clock::time_point startTime, const ProgressHandler& progressHandler,
                    std::optional<Language> language) const;

  // Chunk geometry.
  Layout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
  int64_t strideSamples(int64_t forChunkSamples) const;
  std::vector<ChunkStartDecision> regularChunkStarts(int64_t strideSamples) const;
  std::vector<ChunkStartDecision> silenceAlignedChunkStarts(int64_t chunkSamples, int64_t strideSamples,
                                                            bool canUseWarmupPrefix) const;
  bool shouldUseWarmupPrefix(int64_t at) const;
  float boundaryEnergyScore(int64_t centeredAt, int64_t halfWindowSamples) const;
  // End of the last 1,280-sample block (from the end) loud enough to be speech.
  int64_t speechEndSamples() const;

  // Seam gap repair: gaps decoded again with the manager's window decoder.
  float adaptiveSpeechRmsThreshold() const;
  double speechLikeSeconds(int64_t from, int64_t to, float threshold) const;
  std::vector<ChunkToken> repairSeamGaps(const std::vector<ChunkToken>& tokens, const AsrManager& manager,
                                         int decoderLayers, int64_t maxModelSamples, double minGapSeconds,
                                         float speechRmsThreshold,
                                         const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                         const AsrVocabulary& vocabulary, std::optional<Language> language) const;

  // Merging and seam clean-up (ChunkMerging, with this processor's overlap).
  std::vector<ChunkToken> mergeChunks(const std::vector<ChunkToken>& left, const std::vector<ChunkToken>& right,
                                      const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                      const std::optional<CaseVariantIds>& caseVariantIds) const {
    return merging_.mergeChunks(left, right, spliceSafeTokenIds, caseVariantIds);
  }
  std::vector<ChunkToken> collapseSeamWordDuplicates(const std::vector<ChunkToken>& tokens,
                                                     const AsrVocabulary& vocabulary) const {
    return merging_.collapseSeamWordDuplicates(tokens, vocabulary);
  }
  static std::vector<ChunkToken> enforceMonotonicTimestamps(std::vector<ChunkToken> tokens) {
    return ChunkMerging::enforceMonotonicTimestamps(std::move(tokens));
  }
  static std::optional<SpliceSafeTokenIds> spliceSafeTokenIds(const AsrVocabulary& vocabulary) {
    return ChunkMerging::spliceSafeTokenIds(vocabulary);
  }
  static std::optional<CaseVariantIds> caseVariantCanonicalIds(const AsrVocabulary& vocabulary) {
    return ChunkMerging::caseVariantCanonicalIds(vocabulary);
  }
  static bool isSpliceSafePiece(std::string_view piece) { return ChunkMerging::isSpliceSafePiece(piece); }

  const AudioSampleSource& sampleSource() const { return *sampleSource_; }
  int64_t totalSamples() const { return totalSamples_; }
  const AppLogger& logger() const { return logger_; }
  double overlapSeconds() const { return merging_.overlapSeconds(); }
  int64_t melContextSamples() const { return melContextSamples_; }
  int64_t noMelWarmupPrefixFrames() const { return noMelWarmupPrefixFrames_; }

 private:
  // One decoded chunk: its samples [readStart, end), and how to decode them.
  struct ChunkRequest {
    std::vector<float> samples;
    int64_t contextSamples = 0;
    int64_t chunkStart = 0;
    bool isLastChunk = false;
    std::optional<int64_t> emitFrame;
  };

  // One worker of a run: the shared window decoder and the worker's own decoder
  // state, made once for the run and reset for every chunk. A worker decodes one
  // chunk at a time; workers decode in parallel.
  class Worker {
   public:
    Worker(const TdtWindowDecoder& decoder, int decoderLayers);
    // The chunk's tokens; none when the decoder's lists disagree in length.
    std::optional<std::vector<ChunkToken>> decode(ChunkRequest request, std::optional<Language> language);
    // The same, failing on lists that disagree in length.
    std::vector<ChunkToken> decodeAligned(ChunkRequest request, std::optional<Language> language);

   private:
    const TdtWindowDecoder& decoder_;  // borrowed for the run
    TdtDecoderState state_;
  };

  // [from, to) into a zero-filled buffer; parts outside the recording stay zero.
  std::vector<float> readSamples(int64_t from, int64_t to) const;
  float windowEnergy(int64_t position) const;
  std::vector<ChunkToken> repairSeamGaps(const std::vector<ChunkToken>& tokens, Worker& worker, int64_t maxModelSamples,
                                         double minGapSeconds, float speechRmsThreshold,
                                         const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                         const AsrVocabulary& vocabulary, std::optional<Language> language) const;
  // Decodes with the layout chosen by probing three layouts on the first chunks, on
  // one worker.
  ASRResult processWithDualDecodeArbitration(const TdtWindowDecoder& decoder, Worker& worker,
                                             Clock::time_point startTime, const ProgressHandler& progressHandler,
                                             std::optional<Language> language) const;
  std::vector<ChunkToken> decodeOneChunk(int64_t chunkStart, int64_t chunkSamples, int64_t warmupSamples,
                                         int64_t speechEndSamples, Worker& worker,
                                         std::optional<Language> language) const;
  ASRResult buildResult(const TdtWindowDecoder& decoder, const std::vector<ChunkToken>& tokens,
                        Clock::time_point startTime) const;

  std::shared_ptr<const AudioSampleSource> sampleSource_;
  int64_t totalSamples_;
  AppLogger logger_;
  ChunkMerging merging_;
  int64_t melContextSamples_;
  int64_t noMelWarmupPrefixFrames_;
};

}  // namespace corvane
