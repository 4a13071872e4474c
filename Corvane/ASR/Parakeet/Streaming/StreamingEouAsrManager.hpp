#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingCallbackGuard.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingChunkSize.hpp"
#include "Corvane/ASR/Tokenizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/AudioMelSpectrogram.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The streaming recognizer of the 120M Parakeet end-of-utterance model. Audio arrives in
// any pieces; fixed chunks (StreamingChunkSize, overlapping for 160 and 320 ms) run
// through a cache-aware encoder that carries its caches from chunk to chunk, and the
// chunk's valid encoder frames are decoded greedily (RnntDecoder). The model emits an
// end-of-utterance token; the first one seen after speech becomes a confirmed end of
// utterance once `eouDebounceMs` passed without new tokens, at most once per stream
// (until reset()).
//
// A chunk is all or nothing: when its encoder or decoder fails, the caches, the decoder
// state and every list are as they were before it and the chunk stays buffered, so
// calling again decodes it afresh. Calls are serialised; callbacks run inside the
// processing call, after the chunk's state is committed (see StreamingAsrManager).
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
 public:
  explicit StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration = {},
                                  StreamingChunkSize chunkSize = StreamingChunkSize::ms160, int eouDebounceMs = 1280,
                                  bool debugFeatures = false);
  ~StreamingEouAsrManager() override;

  // "Parakeet EOU 120M (<durationMs>ms)".
  std::string displayName() const override;

  // The chunk size's repository folder under `to` (by default the "parakeet-eou-streaming"
  // folder of the model cache), downloaded when files are missing and loaded under the
  // hub's recovery policy. A configuration replaces the stored one first.
  void loadModels() override;
  void loadModels(const std::optional<std::filesystem::path>& to,
                  const std::optional<platform::ml::MLModelConfiguration>& configuration,
                  const ProgressHandler& progressHandler = {});
  // Loads the models and vocabulary of one folder, resets the stream state and empties
  // the buffer. Each model is checked against what the engine feeds it and reads from
  // it (EouModels::bundlePlan; DownloadError::incompatibleModel names the first misfit)
  // before it is kept. With CORV_EOU_FUSED=1 and the fused model present, decoding makes
  // one model call per step.
  void loadModelsFrom(const std::filesystem::path& directory);

  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  // Appends, then decodes every complete chunk; always returns the empty text.
  std::string process(const platform::audio::AudioPCMBuffer& buffer);
  void processBufferedAudio() override;
  // Decodes every complete chunk, then the rest padded to one chunk, and returns the
  // transcript; the token lists are emptied, while caches, decoder state and the time
  // line continue.
  std::string finish() override;
  // Clears the stream (models, callbacks and debounce stay). Throws when the caches
  // cannot be made again; everything else has been cleared by then.
  void reset() override;
  void cleanup() override;

  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  void setPartialCallback(TranscriptCallback callback);
  // Receives the transcript when an end of utterance is confirmed.
  void setEouCallback(TranscriptCallback callback);
  std::string getPartialTranscript() const override;
  std::vector<int64_t> getTokenTimestampsMs() const override;
  std::vector<std::string> getRawTokenStrings() const override;
  std::vector<int64_t> getEouTimestampsMs() const override;

  // Appends `seconds` of zeros (trunc(seconds × 16000) samples) without decoding.
  // Throws ASRError::processingFailed for a negative, non-finite or too long duration.
  void injectSilence(double seconds);
  // Writes {"mel_features": [...], "count": n} (pretty-printed) to the file.
  void saveDebugFeatures(const std::filesystem::path& file) const;

  StreamingChunkSize chunkSize() const { return chunkSize_; }
  bool eouDetected() const;
  platform::ml::MLModelConfiguration configuration() const;
  bool debugFeatures() const { return debugFeatures_; }
  int eouDebounceMs() const { return eouDebounceMs_.load(); }
  void setEouDebounceMs(int milliseconds) { eouDebounceMs_.store(milliseconds); }

  // The "parakeet-eou-streaming" folder of the model cache.
  static std::filesystem::path defaultCacheDirectory();

 private:
  void resetStates();
  void runChunkLoop();
  void processChunkAndDecode(std::span<const float> chunk);
  std::string transcript() const;

  mutable std::recursive_mutex mutex_;
  const AppLogger logger_{"StreamingEOU"};
  int64_t processedChunks_ = 0;
  std::shared_ptr<platform::ml::MLModel> streamingEncoder_;
  std::shared_ptr<platform::ml::MLModel> decoder_;
  std::shared_ptr<platform::ml::MLModel> joint_;
  std::unique_ptr<RnntDecoder> rnntDecoder_;
  const AudioConverter audioConverter_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  AudioMelSpectrogram melProcessor_;
  const StreamingChunkSize chunkSize_;
  std::vector<float> audioBuffer_;
  std::vector<int64_t> accumulatedTokenIds_;
  std::vector<int64_t> accumulatedTokenTimestampsMs_;
  std::vector<std::string> accumulatedRawTokenStrings_;
  std::vector<int64_t> accumulatedEouTimestampsMs_;
  bool eouDetected_ = false;
  TranscriptCallback eouCallback_;
  TranscriptCallback partialCallback_;
  std::atomic<int> eouDebounceMs_;
  // totalSamplesProcessed_ when the pending end of utterance was first seen.
  std::optional<int64_t> eouFirstDetectedAt_;
  // The chunk shifts of all decoded chunks since the last reset.
  int64_t totalSamplesProcessed_ = 0;
  platform::ml::MLModelConfiguration configuration_;
  const bool debugFeatures_;
  std::vector<float> debugFeatureBuffer_;
  std::shared_ptr<platform::ml::MLMultiArray> preCache_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLastChannel_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLastTime_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLastChannelLen_;
  StreamingCallbackGuard callbackGuard_;
};

}  // namespace corvane
