#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/ChunkToken.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingCallbackGuard.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Corvane/ASR/PieceText.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The unified recognizer over whole clips: the offline encoder reads 15-second windows
// that overlap by 2 s, each decoded greedily from a fresh decoder state; the windows'
// tokens are merged at their seams (ChunkMerging), and a vocabulary-boosting session, when
// configured, rescores the text. Behind the streaming contract it only collects audio,
// and `finish()` transcribes everything collected. Calls are serialised.
class UnifiedAsrManager final : public StreamingAsrManager {
 public:
  struct TranscriptionWithTimings {
    std::string text;
    std::vector<TokenTiming> tokenTimings;
  };

  // Without a configuration: the CPU and Neural Engine, low-precision accumulation
  // allowed. Throws ASRError::processingFailed for a configuration out of range.
  UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                    UnifiedEncoderPrecision encoderPrecision);

  // "Parakeet Unified 0.6B (offline 15s batch)".
  std::string displayName() const override;

  // The repository "parakeet-unified-en-0.6b" under `to` (the model cache by default),
  // downloaded when files are missing and loaded under the hub's recovery policy. A
  // configuration replaces the stored one first.
  void loadModels() override;
  void loadModels(const std::optional<std::filesystem::path>& to,
                  const std::optional<platform::ml::MLModelConfiguration>& configuration,
                  const ProgressHandler& progressHandler = {});
  // The offline encoder of the precision, the decoder, the joint and "vocab.json" of
  // `folder`. The recognizer is loaded only when this completes.
  void loadModelsFrom(const std::filesystem::path& folder);

  // Replaces the boosting session; on error the previous one stays.
  void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                   const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

  // The text of 16 kHz mono samples. ASRError::notInitialized without models.
  std::string transcribe(std::span<const float> samples);
  std::string transcribe(const platform::audio::AudioPCMBuffer& buffer);
  // The (possibly rescored) text and the timings of the decoded tokens.
  TranscriptionWithTimings transcribeWithTimings(std::span<const float> samples);

  // Timings of decoded tokens (ids without a piece are skipped): each starts at its frame
  // and lasts one frame, cut back to the next token's start (never before its own), and
  // the last never ends after `clipDuration`.
  static std::vector<TokenTiming> tokenTimings(const std::vector<ChunkToken>& tokens, double secondsPerFrame,
                                               const AsrVocabulary& vocabulary,
                                               std::optional<double> clipDuration = std::nullopt);

  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  // Nothing: the clip is transcribed at finish().
  void processBufferedAudio() override;
  // Transcribes the audio collected so far and hands its text to the callback. Audio
  // appended meanwhile stays for the next finish(); on error everything stays.
  std::string finish() override;
  void reset() override;
  void cleanup() override;
  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  // The text of the last finish().
  std::string getPartialTranscript() const override;

  platform::ml::MLModelConfiguration mlConfiguration() const;
  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }

 private:
  std::vector<ChunkToken> decodeClip(std::span<const float> samples);
  std::vector<ChunkToken> decodeWindow(std::span<const float> samples, int64_t start, int64_t end);
  TranscriptionWithTimings transcribeLocked(std::span<const float> samples, bool withTimings);

  mutable std::recursive_mutex mutex_;
  const AppLogger logger_{"UnifiedOffline"};
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  const UnifiedBatchLayout layout_;
  const AudioConverter audioConverter_;
  std::optional<UnifiedModels> models_;
  AsrVocabulary vocabulary_;
  std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
  std::unique_ptr<UnifiedMelExtractor> melExtractor_;
  std::vector<float> bufferedSamples_;
  std::string lastTranscript_;
  TranscriptCallback partialCallback_;
  std::optional<VocabularyBoostingSession> vocabularyBoosting_;
  platform::ml::MLModelConfiguration mlConfiguration_;
  StreamingCallbackGuard callbackGuard_;
};

}  // namespace corvane
