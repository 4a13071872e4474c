#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingCallbackGuard.hpp"
#include "Corvane/ASR/Tokenizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The streaming recognizer of the English Nemotron 0.6B cache-aware RNNT model. Each
// chunk of `config().chunkSamples()` samples becomes mel frames (NemotronMelExtractor),
// is prefixed by the last mel frames of the chunk before, runs through the encoder with
// its three caches, and is decoded greedily frame by frame (at most 10 tokens a frame)
// with an LSTM prediction network whose state carries over. Every geometry comes from
// the variant's "metadata.json" (the 2240 ms one until a model is loaded). Tokens are
// timed on the stream's 80 ms encoder frames.
//
// A chunk is all or nothing: when the encoder or a decoding step fails, the caches, the
// mel cache, the decoder state and the token lists are as they were before it and the
// chunk stays buffered, so calling again decodes it afresh. Calls are serialised;
// callbacks run inside the processing call (see StreamingAsrManager).
class StreamingNemotronAsrManager final : public StreamingAsrManager {
 public:
  struct FinishResult {
    std::string text;
    std::vector<TokenTiming> timings;
  };

  // Without a configuration: CPU and Neural Engine with low-precision accumulation.
  explicit StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt,
                                       std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
  ~StreamingNemotronAsrManager() override;

  // "Nemotron 0.6B (<chunkMs>ms)" of the current configuration.
  std::string displayName() const override;

  // The requested chunk size's repository (2240 ms when none was requested) under `to`
  // (the model cache by default), downloaded when files are missing and loaded under the
  // hub's recovery policy. A configuration replaces the stored one first.
  void loadModels() override;
  void loadModels(const std::optional<std::filesystem::path>& to,
                  const std::optional<platform::ml::MLModelConfiguration>& configuration,
                  const ProgressHandler& progressHandler = {});
  // Reads "metadata.json" when present (refusing a geometry the engine cannot run, see
  // NemotronStreamingConfig::validate), loads the models, each checked against what the
  // engine feeds it and reads from it in that geometry (NemotronModels::streamingPlan;
  // DownloadError::incompatibleModel names the first misfit), and the tokenizer, resets
  // the stream state and checks that the encoder produces output. Buffered audio and
  // tokens are kept.
  void loadModelsFrom(const std::filesystem::path& directory);

  void appendAudio(const platform::audio::AudioPCMBuffer& buffer) override;
  // Needs loaded models before it converts; appends, decodes every complete chunk and
  // returns the empty text.
  std::string process(const platform::audio::AudioPCMBuffer& buffer);
  void processBufferedAudio() override;
  // Decodes every complete chunk, then the rest padded to one chunk, and hands over the
  // utterance: its text is returned, its timings kept for finishWithTokenTimings(), and
  // the token lists emptied. Caches, decoder state and the time line continue.
  std::string finish() override;
  FinishResult finishWithTokenTimings();
  // A new stream with the loaded models; a failure to make the state arrays is logged.
  void reset() override;
  void cleanup() override;

  void setPartialTranscriptCallback(TranscriptCallback callback) override;
  void setPartialCallback(TranscriptCallback callback);
  std::string getPartialTranscript() const override;
  std::vector<TokenTiming> getTokenTimings() const;

  NemotronStreamingConfig config() const;
  platform::ml::MLModelConfiguration mlConfiguration() const;

 private:
  struct Decoding;
  void resetStates();
  void requireModels() const;
  void runChunkLoop();
  void processChunk(std::span<const float> chunk);
  bool encoderProducesNonZeroOutput();
  std::string transcript() const;

  mutable std::recursive_mutex mutex_;
  const AppLogger logger_{"NemotronStreaming"};
  std::optional<NemotronMelExtractor> melExtractor_;
  std::shared_ptr<platform::ml::MLModel> encoder_;
  std::shared_ptr<platform::ml::MLModel> decoder_;
  std::shared_ptr<platform::ml::MLModel> joint_;
  std::shared_ptr<platform::ml::MLModel> decoderJoint_;
  const AudioConverter audioConverter_;
  std::shared_ptr<const Tokenizer> tokenizer_;
  NemotronStreamingConfig config_;
  std::vector<float> audioBuffer_;
  std::vector<int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  // Encoder frames of every chunk since the last reset: the time origin of timings.
  int64_t absoluteFrameBase_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheChannel_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheTime_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLen_;
  std::shared_ptr<platform::ml::MLMultiArray> melCache_;
  std::shared_ptr<platform::ml::MLMultiArray> hState_;
  std::shared_ptr<platform::ml::MLMultiArray> cState_;
  int32_t lastToken_ = 1024;
  TranscriptCallback partialCallback_;
  const std::optional<NemotronChunkSize> requestedChunkSize_;
  int64_t processedChunks_ = 0;
  platform::ml::MLModelConfiguration mlConfiguration_;
  StreamingCallbackGuard callbackGuard_;
};

}  // namespace corvane
