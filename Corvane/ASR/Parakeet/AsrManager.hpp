#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRConfig.hpp"
#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/Language.hpp"
#include "Corvane/ASR/Parakeet/TdtDecoderState.hpp"
#include "Corvane/ASR/Parakeet/TdtTranscript.hpp"
#include "Corvane/ASR/Parakeet/TdtWindowDecoder.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"
#include "Corvane/Shared/Download/DownloadProgressReporting.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

namespace corvane {

// The batch recognizer's public face: the lock and the public calls around one
// window decoder (TdtWindowDecoder: the loaded bundle and its window inference), the
// recognition settings and a progress emitter. Each call holds the manager's lock for
// its whole run; long audio is decoded by a ChunkProcessor whose workers share the
// window decoder. Thread-safe.
class AsrManager {
 public:
  using InferenceResult = TdtWindowDecoder::Result;
  // Receives the fraction of a long transcription dispatched so far (0...1).
  using ProgressHandler = std::function<void(double)>;

  explicit AsrManager(ASRConfig config = ASRConfig::default_(), std::optional<AsrModels> models = std::nullopt);
  ~AsrManager();
  AsrManager(const AsrManager&) = delete;
  AsrManager& operator=(const AsrManager&) = delete;

  const ASRConfig& config() const { return config_; }
  std::optional<AsrModelVersion> modelVersion() const;
  // LSTM layers a TdtDecoderState needs: 1 for tdtCtc110m, else 2 (also without models).
  int decoderLayerCount() const;
  int parallelChunkConcurrency() const { return config_.parallelChunkConcurrency; }
  bool melChunkContext() const { return config_.melChunkContext; }
  bool dualDecodeArbitration() const { return config_.dualDecodeArbitration; }
  bool seamGapRepair() const { return config_.seamGapRepair; }
  double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds; }
  AsrVocabulary vocabulary() const;
  std::optional<AsrModels> asrModels() const;
  // The loaded bundle's window decoder; null without models. Waits for a running call.
  std::shared_ptr<const TdtWindowDecoder> windowDecoder() const;

  bool isAvailable() const;
  void loadModels(const AsrModels& models);
  // A new recognizer with this one's settings and the same loaded models; none
  // without models.
  std::unique_ptr<AsrManager> makeWorkerClone() const;
  // The open progress session's stream (opening one when none is open). Does not
  // wait for a running transcription.
  std::shared_ptr<ProgressStream> transcriptionProgressStream();
  // Empties the shared array cache in the background.
  void reset();
  // Releases the models (the vocabulary and settings stay).
  void cleanup();

  // Samples at the configured rate. Up to 240,000 samples decode as one window
  // that continues `decoderState`; longer audio is decoded in chunks, reports its
  // progress to the session stream and to `progressHandler` (this call's own), and
  // leaves `decoderState` alone.
  ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt, const ProgressHandler& progressHandler = {});
  ASRResult transcribe(const platform::audio::AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt, const ProgressHandler& progressHandler = {});
  // Files longer than the streaming threshold are decoded from a disk-backed source.
  ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt, const ProgressHandler& progressHandler = {});
  // Samples at the configured rate read from a source: audio longer than one window
  // is decoded chunk by chunk straight from it, never copied whole.
  ASRResult transcribe(const std::shared_ptr<const AudioSampleSource>& source, TdtDecoderState& decoderState,
                       std::optional<Language> language = std::nullopt, const ProgressHandler& progressHandler = {});
  ASRResult transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language = std::nullopt,
                                 const ProgressHandler& progressHandler = {});

  // One window (already zero-padded) through preprocessor, encoder and decoder, as
  // the streaming engines run their windows; throws ASRError::notInitialized
  // without models.
  InferenceResult executeMLInferenceWithTimings(const TdtWindowDecoder::Request& request,
                                                TdtDecoderState& decoderState);
  // Zero-extends to a whole number of encoder frames when that stays within 187 frames.
  static std::pair<std::vector<float>, int> frameAlignedAudio(std::vector<float> samples, bool allowAlignment);

  std::string convertTokensToText(std::span<const int> tokenIds) const;
  std::vector<TokenTiming> createTokenTimings(std::span<const int> tokenIds, std::span<const int> timestamps,
                                              std::span<const float> confidences,
                                              std::span<const int> tokenDurations) const;
  float calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences) const;
  TdtTranscript::Deduplication removeDuplicateTokenSequence(std::span<const int> previous, std::span<const int> current,
                                                            int maxOverlap,
                                                            const std::optional<std::vector<int>>& previousTimestamps,
                                                            const std::optional<std::vector<int>>& currentTimestamps,
                                                            int frameTolerance) const;
  static std::string normalizedTimingToken(std::string_view piece) {
    return TdtTranscript::normalizedTimingToken(piece);
  }

 private:
  // Callers hold mutex_.
  bool isAvailableLocked() const;
  ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                std::optional<Language> language, const ProgressHandler& progressHandler);
  ASRResult transcribeLong(const std::shared_ptr<const AudioSampleSource>& source, int64_t sampleCount,
                           std::optional<Language> language, const ProgressHandler& progressHandler,
                           std::chrono::steady_clock::time_point start);
  void startBackgroundWork();

  mutable std::mutex mutex_;
  AppLogger logger_{"ASR"};
  const ASRConfig config_;
  AudioConverter audioConverter_;
  // Null without models; replaced whole by loadModels and dropped by cleanup, so a
  // long transcription's workers keep the one they started with.
  std::shared_ptr<const TdtWindowDecoder> decoder_;
  ProgressEmitter progressEmitter_;
  AsrVocabulary vocabulary_;
  // Cache work started by the constructor, reset and cleanup; joined on destruction.
  std::mutex backgroundMutex_;
  std::vector<std::jthread> background_;
};

}  // namespace corvane
