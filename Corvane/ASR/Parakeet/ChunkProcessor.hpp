#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/AsrModelVersion.hpp"
#include "Corvane/ASR/Parakeet/ChunkMerging.hpp"
#include "Corvane/ASR/Parakeet/Language.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"

namespace corvane {

class AsrManager;

// A long recording's sample source with its chunking settings. Cuts the recording
// into overlapping chunks (on a grid, or moved to quiet places), decodes them in
// parallel on a pool of recognizers, merges the chunk token lists at their seams
// (ChunkMerging) and re-decodes speech lost at a seam.
class ChunkProcessor : public ChunkMerging {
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

  // Decodes the whole recording with `manager` and its worker copies. Progress is
  // the fraction of the recording covered by the chunks dispatched so far. The
  // manager's models are used from pool threads without its lock: call this from
  // within one of the manager's own calls (as its transcriptions do), or while
  // nothing else uses the manager.
  ASRResult process(AsrManager& manager, Clock::time_point startTime, const ProgressHandler& progressHandler,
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

  // Seam gap repair.
  float adaptiveSpeechRmsThreshold() const;
  double speechLikeSeconds(int64_t from, int64_t to, float threshold) const;
  std::vector<ChunkToken> repairSeamGaps(const std::vector<ChunkToken>& tokens, AsrManager& manager, int decoderLayers,
                                         int64_t maxModelSamples, double minGapSeconds, float speechRmsThreshold,
                                         const std::optional<SpliceSafeTokenIds>& spliceSafeTokenIds,
                                         const AsrVocabulary& vocabulary, std::optional<Language> language) const;

  // Decodes with the layout chosen by probing three layouts on the first chunks.
  ASRResult processWithDualDecodeArbitration(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                             int decoderLayers, int64_t maxModelSamples,
                                             std::optional<AsrModelVersion> modelVersion, Clock::time_point startTime,
                                             const ProgressHandler& progressHandler,
                                             std::optional<Language> language) const;

  const AudioSampleSource& sampleSource() const { return *sampleSource_; }
  int64_t totalSamples() const { return totalSamples_; }
  const AppLogger& logger() const { return logger_; }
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

  // [from, to) into a zero-filled buffer; parts outside the recording stay zero.
  std::vector<float> readSamples(int64_t from, int64_t to) const;
  float windowEnergy(int64_t position) const;
  // The chunk's tokens from a fresh decoder state; none when the decoder's lists
  // disagree in length.
  static std::optional<std::vector<ChunkToken>> decodeChunk(AsrManager& worker, ChunkRequest request, int decoderLayers,
                                                            std::optional<Language> language);
  // The same, failing on lists that disagree in length.
  static std::vector<ChunkToken> decodeAlignedChunk(AsrManager& worker, ChunkRequest request, int decoderLayers,
                                                    std::optional<Language> language);
  std::vector<ChunkToken> decodeOneChunk(int64_t chunkStart, int64_t chunkSamples, int64_t warmupSamples,
                                         int64_t speechEndSamples, AsrManager& manager, int decoderLayers,
                                         int64_t maxModelSamples, std::optional<Language> language) const;
  ASRResult buildResult(AsrManager& manager, const std::vector<ChunkToken>& tokens, Clock::time_point startTime) const;

  std::shared_ptr<const AudioSampleSource> sampleSource_;
  int64_t totalSamples_;
  AppLogger logger_;
  int64_t melContextSamples_;
  int64_t noMelWarmupPrefixFrames_;
};

}  // namespace corvane
