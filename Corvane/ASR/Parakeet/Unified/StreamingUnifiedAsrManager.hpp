#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingCallbackGuard.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedModels.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The unified recognizer as a stream: the windower plans windows of left context, chunk
// and look-ahead over the received audio; each window is encoded whole, and only its
// frames not decoded before and before the look-ahead are decoded, the decoder state
// carried from window to window. `finish()` flushes the rest without look-ahead. With a
// vocabulary-boosting session the transcript is rescored in segments of about 15 s of
// audio, cut before a word start.
//
// A window is all or nothing: when its encoder or decoding fails, the windower, the
// decoder state and the transcript are as before, and the next processing call plans
// the same window again. Calls are serialised; callbacks run inside the processing call
// (see StreamingAsrManager).
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
 public:
  // Without a configuration: the CPU and Neural Engine, low-precision accumulation
  // allowed. Throws ASRError::processingFailed for a configuration out of range.
  StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration, UnifiedConfig config,
                             UnifiedEncoderPrecision encoderPrecision);

  // "Parakeet Unified 0.6B (<latencyMs>ms)".
  std::string displayName() const override;

  // The repository "parakeet-unified-en-0.6b" under `to` (the model cache by default)
  // with the geometry's streaming encoder, downloaded when files are missing and loaded
  // under the hub's recovery policy. A configuration replaces the stored one first.
  void loadModels() override;
  void loadModels(const std::optional<std::filesystem::path>& to,
                  const std::optional<platform::ml::MLModelConfiguration>& configuration,
                  const ProgressHandler& progressHandler = {});
  void loadModelsFrom(const std::filesystem::path& folder);

  // Replaces the boosting session (on error nothing changes). The text decoded so far is
  // kept as it is; only audio appended from now on is rescored.
  void configureVocabularyBoosting(CustomVocabularyContext vocabulary, const CtcModels& ctcModels,
                                   const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  // Decodes every window the received audio completes.
  void processBufferedAudio() override;
  // Decodes the rest without look-ahead and returns the transcript. A second call returns
  // the same text; audio appended after it waits for reset().
  std::string finish() override;
  // A new stream with the same models, session and callback.
  void reset() override;
  void cleanup() override;
  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  std::string getPartialTranscript() const override;

  // The timings of the tokens emitted since the last call (seconds from the stream's start).
  std::vector<TokenTiming> consumeTokenTimings();
  std::vector<WordTiming> consumeWordTimings();

  // How many of `timings` a rescoring segment takes: all when forced, else up to the last
  // word start (a timing whose piece begins with a space), provided it is not the first;
  // none otherwise.
  static std::optional<std::size_t> vocabSegmentCut(const std::vector<TokenTiming>& timings, bool force);
  // The timings that start at or after `segmentStartSeconds`, moved to start there.
  static std::vector<TokenTiming> segmentLocalTimings(const std::vector<TokenTiming>& timings,
                                                      double segmentStartSeconds);

  platform::ml::MLModelConfiguration mlConfiguration() const;
  const UnifiedConfig& config() const { return config_; }
  UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }

 private:
  void requireModels() const;
  void processWindows(bool isFinal);
  void processWindow(const UnifiedStreamingWindower::WindowPlan& plan);
  void trimSamples();
  void rescoreSegment(bool force);
  std::string transcript() const;

  mutable std::recursive_mutex mutex_;
  const AppLogger logger_{"UnifiedStreaming"};
  const UnifiedConfig config_;
  const UnifiedEncoderPrecision encoderPrecision_;
  const AudioConverter audioConverter_;
  std::optional<UnifiedModels> models_;
  std::unique_ptr<UnifiedMelExtractor> melExtractor_;
  std::unique_ptr<UnifiedRnntDecoder> rnntDecoder_;
  std::vector<float> samples_;
  int64_t samplesGlobalStart_ = 0;
  UnifiedStreamingWindower windower_;
  std::string transcriptCache_;
  std::vector<TokenTiming> pendingTokenTimings_;
  TranscriptCallback partialCallback_;
  std::optional<VocabularyBoostingSession> vocabularyBoosting_;
  std::string rescoredTranscript_;
  std::vector<TokenTiming> vocabTimings_;
  std::vector<float> vocabAudio_;
  int64_t vocabAudioGlobalStart_ = 0;
  const double vocabSegmentSeconds_ = 15;
  const double vocabPreRollSeconds_ = 1;
  platform::ml::MLModelConfiguration mlConfiguration_;
  StreamingCallbackGuard callbackGuard_;
};

}  // namespace corvane
