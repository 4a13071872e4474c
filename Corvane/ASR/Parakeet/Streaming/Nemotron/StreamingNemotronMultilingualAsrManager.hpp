#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRResult.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingCallbackGuard.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

namespace corvane {

class SharedNemotronMultilingualModels;

// The multilingual cache-aware streaming recognizer (Nemotron 0.6B multilingual).
//
// Audio of any length is buffered and cut into chunks of `config().chunkSamples()`.
// Each chunk step: quiet chunks may be skipped (CORVANE_VAD_RMS_THRESHOLD); mel frames
// of the chunk are prefixed by the last frames of the chunk before; the
// prompt-conditioned encoder runs with its caches (tensors, or a model state); the
// frames are decoded greedily through the best decode arrangement that is loaded, or by
// speculative blank decoding when the batched joint is there; while a chunk is decoded,
// the next buffered chunk's mel and encoder output are computed on a second thread.
//
// Decode arrangements, preferred in this order at every step: "decoder_joint_noencproj"
// fed the projected encoder frame (B3+B1), "decoder_joint_argmax" (B2), "decoder_joint"
// (B1), and the bare "decoder" then "joint". Speculative blank decoding scores windows of
// K frames with one "decoder" call and one "joint_noencproj_batched" call, and decodes
// the first non-blank frame of a window symbol by symbol.
//
// Language: `setLanguage` chooses the encoder's prompt id; with the forced prefix on,
// the language's tag token also seeds the prediction network. Language-tag tokens
// never reach the text; the first one names the stream's language.
//
// Calls are serialised by the manager. Callbacks run inside the processing call, after
// the chunk's decoder state was committed; reading the manager from one is fine, driving
// it throws std::logic_error. Models may be shared between managers (preloadShared /
// loadFromShared); everything that changes while a stream runs is the manager's own.
class StreamingNemotronMultilingualAsrManager {
 public:
  using PartialCallback = std::function<void(const std::string&)>;

  struct FinishResult {
    std::string text;
    std::vector<TokenTiming> timings;
  };
  struct DecodeStats {
    int64_t tokenCount = 0;
    std::optional<std::string> detectedLanguage;
    int64_t processedChunks = 0;
    bool operator==(const DecodeStats&) const = default;
  };

  // The loaded models. At most one fused decoder-joint model is loaded.
  struct Models {
    std::shared_ptr<platform::ml::MLModel> encoder;
    std::shared_ptr<platform::ml::MLModel> decoder;
    std::shared_ptr<platform::ml::MLModel> joint;
    std::shared_ptr<platform::ml::MLModel> decoderJoint;
    std::shared_ptr<platform::ml::MLModel> decoderJointArgmax;
    std::shared_ptr<platform::ml::MLModel> decoderJointNoEncProj;
    std::shared_ptr<platform::ml::MLModel> jointNoEncProjBatched;
  };

  // Without a configuration: CPU and Neural Engine with low-precision accumulation.
  explicit StreamingNemotronMultilingualAsrManager(
      std::optional<platform::ml::MLModelConfiguration> configuration = std::nullopt);
  ~StreamingNemotronMultilingualAsrManager();
  StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
  StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

  // ---- Loading (StreamingNemotronMultilingualAsrManagerLoading.cpp) ----

  // Loads one variant folder ("metadata.json", "tokenizer.json", the encoder and the
  // decode models that are there; a ".mlpackage" is compiled once and kept beside it),
  // resets the stream state, prepares prediction options and buffers and warms the
  // models up. All or nothing: on an error the manager keeps what it had before.
  // Resets the prompt id to the variant's default.
  void loadModels(const std::filesystem::path& from);
  // Adopts models preloaded once for several managers (no file is read).
  void loadFromShared(const SharedNemotronMultilingualModels& shared);

  // "latin" for codes starting with en, es, fr, it, pt or de (any case); else "multilingual".
  static std::string languageDirectory(const std::string& languageCode);
  // The variant folder <root>/nemotron-multilingual/<group>/<chunkMs>ms, downloaded
  // (compiled models only) unless its metadata, vocabulary and encoder are in place.
  // A cached vocabulary with a second "<blank>" entry is fetched again; when that fails
  // the old file is put back and the error is thrown. `to` defaults to the model cache.
  static std::filesystem::path downloadVariant(const std::string& languageCode, int64_t chunkMs,
                                               const std::optional<std::filesystem::path>& to = std::nullopt,
                                               const ProgressHandler& progressHandler = {});
  // The base configuration, or a new default one on the compute units the variable
  // `name` names ("CPU", "CPU_ONLY", "CPU_AND_GPU", "ALL", "CPU_AND_NE", any case).
  static platform::ml::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                                const platform::ml::MLModelConfiguration& base,
                                                                const AppLogger& logger);
  // Preallocated output backings for every output of fixed shape that does not loop
  // back (h_out, c_out, cache_*_out, mel_cache_out); nothing when none qualifies.
  static std::optional<platform::ml::MLPredictionOptions> makePredictionOptions(
      const std::shared_ptr<platform::ml::MLModel>& model);

  // ---- Shared models (StreamingNemotronMultilingualAsrManagerShared.cpp) ----

  static SharedNemotronMultilingualModels preloadShared(
      const std::filesystem::path& from,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);
  static SharedNemotronMultilingualModels downloadAndPreloadShared(
      const std::string& languageCode, int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progressHandler = {});

  // ---- Language control ----

  void setPartialCallback(PartialCallback callback);
  // The prompt id of the code (the variant's default for none); with the forced prefix
  // on, also seeds the prediction network with the code's tag token. Never throws.
  void setLanguage(const std::optional<std::string>& code);
  void setForcedPrefix(bool enabled);
  bool forcedPrefixEnabled() const;
  // Throws ASRError::processingFailed for an id outside the 32-bit range.
  void setPromptId(int64_t id);
  int64_t promptId() const;
  std::optional<std::string> detectedLanguage() const;

  // ---- Audio and results ----

  // Converts and buffers; decodes nothing.
  void appendAudio(const platform::audio::AudioPCMBuffer& buffer);
  // Buffers (after the models are checked) and decodes every complete chunk; returns "".
  // A chunk that fails stays buffered and its error is thrown.
  std::string process(const platform::audio::AudioPCMBuffer& buffer);
  std::string process(std::span<const float> samples);
  // The text of the tokens since the last finish or reset.
  std::string getPartialTranscript();
  std::vector<TokenTiming> getTokenTimings() const;
  // Decodes what remains (padded to one chunk) and hands over the text; the stream
  // (caches, decoder state, time line, language) continues until reset().
  std::string finish();
  FinishResult finishWithTokenTimings();
  DecodeStats lastDecodeStats() const;
  // A new stream on the loaded models (seeds the forced prefix again). Never throws.
  void reset();
  void cleanup();

  bool appendTerminalPunctuation() const;
  void setAppendTerminalPunctuation(bool append);
  // Upper-cases the first character and ends the text with "。" (zh, ja) or "." unless it
  // ends with terminal punctuation, also inside closing quotes or brackets.
  static std::string tidyTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);

  // ---- State read by callers and tests ----

  NemotronMultilingualStreamingConfig config() const;
  platform::ml::MLModelConfiguration mlConfiguration() const;
  Models models() const;
  int64_t jointNoEncProjBatchedK() const;
  bool encoderIsStateful() const;
  uint64_t prepNanos() const;
  uint64_t encNanos() const;
  uint64_t decNanos() const;
  int64_t chunkCount() const;
  int64_t vadSkipCount() const;
  int64_t vadConsecutiveLowChunks() const;
  int64_t specWindowsTotal() const;
  int64_t specWindowsAllBlank() const;
  int64_t specWindowsHitNonBlank() const;
  int64_t processedChunks() const;
  int64_t absoluteFrameBase() const;
  int32_t lastToken() const;

  // ---- Frame access (StreamingNemotronMultilingualAsrManagerDecode.cpp) ----
  // "encoded" is [1, D, T]; "encoder_proj" is [1, T, P]. The fill forms need a buffer of
  // exactly the step's shape; every form throws ASRError::processingFailed for a source
  // that is not three-dimensional, a frame outside it or a buffer that does not fit.

  static void fillEncoderStep(platform::ml::MLMultiArray& buffer, const platform::ml::MLMultiArray& encoded,
                              int64_t timeIndex);
  static void fillEncoderProjStep(platform::ml::MLMultiArray& buffer, const platform::ml::MLMultiArray& encoderProj,
                                  int64_t timeIndex);
  static std::shared_ptr<platform::ml::MLMultiArray> extractEncoderStep(const platform::ml::MLMultiArray& encoded,
                                                                        int64_t timeIndex);
  static std::shared_ptr<platform::ml::MLMultiArray> extractEncoderProjStep(
      const platform::ml::MLMultiArray& encoderProj, int64_t timeIndex);
  // Position 0 of the last axis of a [1, H, U] decoder output, as [1, H, 1].
  static std::shared_ptr<platform::ml::MLMultiArray> sliceDecoderOutput(const platform::ml::MLMultiArray& decoderOut);
  // The index of the largest element read as one flat float vector; the first of equal
  // maxima wins, NaN never does, and 0 when nothing beats minus infinity.
  static int64_t findMaxIndex(const platform::ml::MLMultiArray& scores);
  // "<code>" for a language-tag id, the decoded text of any other id, nothing for none.
  static std::optional<std::string> tokenizerPiece(int64_t id, const NemotronMultilingualTokenizer& tokenizer);

  // ---- Mel cache (StreamingNemotronMultilingualAsrManagerPipeline.cpp) ----

  // The encoder input [1, melFeatures, totalMelFrames]: the cache from frame 0, the
  // chunk's frames from `preEncodeCache` on, zeros elsewhere.
  static std::shared_ptr<platform::ml::MLMultiArray> prependMelCachePure(
      const std::shared_ptr<platform::ml::MLMultiArray>& melCache, const platform::ml::MLMultiArray& chunkMel,
      int64_t totalMelFrames, int64_t melFeatures, int64_t preEncodeCache);
  // The chunk's last min(F, preEncodeCache) mel frames.
  static std::shared_ptr<platform::ml::MLMultiArray> extractMelCachePure(const platform::ml::MLMultiArray& chunkMel,
                                                                         int64_t melFeatures, int64_t preEncodeCache);

  // ---- Process-wide switches of the chunk step ----

  // CORVANE_VAD_RMS_THRESHOLD: a whole C-locale number strictly between 0 and 1, else 0
  // (skipping off). CORVANE_VAD_HANGOVER_CHUNKS: a base-10 integer of at least 1, else 2.
  static float parseVadRmsThreshold(const char* value);
  static int64_t parseVadHangoverChunks(const char* value);
  // Both read once per process, at the first chunk step of any manager.
  static float vadRmsThreshold();
  static int64_t vadHangoverChunks();

 private:
  friend class SharedNemotronMultilingualModels;
  struct PredictionOptionsSet;
  struct StreamState;
  struct DecoderCursor;
  struct EncoderCaches;
  struct FrameInputs;
  struct PrefetchResult;
  enum class Arrangement;
  enum class CallSite;

  // Loading.
  struct Adoption;
  void adopt(Adoption adoption);
  std::filesystem::path locateModelBundle(const std::filesystem::path& folder, const std::string& compiled,
                                          const std::string& uncompiled) const;
  void warmupModels();

  // State.
  static StreamState makeStreamState(const NemotronMultilingualStreamingConfig& config,
                                     const std::shared_ptr<platform::ml::MLModel>& encoder);
  void resetStates();
  // The caches that follow the last committed chunk, with an empty prefetch slot.
  void installCaches(EncoderCaches caches);
  // The state's arrays, an empty mel cache and prefetch slot, and the blank as last token.
  void installStreamState(StreamState state);
  void resetLocked();
  void applyForcedPrefixIfNeeded();
  void seedForcedPrefixLogged();
  void requireDecodePath() const;
  bool hasDecodePath() const;
  std::string partialText();

  // The chunk step.
  void runChunkLoop();
  void processChunk(std::span<const float> chunk, std::optional<std::vector<float>> nextChunkSamples);
  bool skipQuietChunk(std::span<const float> chunk);
  // The chunk's encoder output, from the prefetch slot or a fresh encoder call; the
  // caches that follow the chunk go to `after`, the stream's own stay as they are.
  std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>> encodeChunk(
      std::span<const float> chunk, EncoderCaches& after);
  // The next chunk's encoder output against the caches that follow this chunk.
  std::future<std::optional<PrefetchResult>> startPrefetch(std::optional<std::vector<float>> nextChunkSamples,
                                                           const EncoderCaches& after,
                                                           std::shared_ptr<platform::ml::MLCancellation> cancellation);

  // Decoding.
  // `encoderProj` is borrowed and may be null.
  void runGreedyLoop(const platform::ml::MLMultiArray& encoded, const platform::ml::MLMultiArray* encoderProj,
                     int64_t numEncoderFrames, DecoderCursor& cursor);
  void runSpeculativeBlankDecodeV2(const platform::ml::MLMultiArray& encoded,
                                   const platform::ml::MLMultiArray& encoderProj, int64_t numEncoderFrames,
                                   DecoderCursor& cursor);
  void drainFrame(const platform::ml::MLMultiArray& encoded, const platform::ml::MLMultiArray& encoderProj,
                  int64_t frame, DecoderCursor& cursor);
  FrameInputs frameInputs(const platform::ml::MLMultiArray& encoded, const platform::ml::MLMultiArray* encoderProj,
                          int64_t frame);
  std::optional<Arrangement> chooseArrangement(bool hasProjectionStep, CallSite site) const;
  // One symbol at the current frame: the token and the state after the cursor's token.
  struct Symbol;
  Symbol decodeSymbol(const FrameInputs& frame, const DecoderCursor& cursor, CallSite site);
  void emit(int64_t token, std::shared_ptr<platform::ml::MLMultiArray> h, std::shared_ptr<platform::ml::MLMultiArray> c,
            int64_t frameInChunk, DecoderCursor& cursor);
  void appendTokenTiming(int64_t token, int64_t frameInChunk, const NemotronMultilingualTokenizer& tokenizer,
                         DecoderCursor& cursor) const;
  std::pair<std::shared_ptr<platform::ml::MLMultiArray>, std::shared_ptr<platform::ml::MLMultiArray>> tokenInputs(
      int32_t token, bool bypassBuffers) const;

  mutable std::recursive_mutex mutex_;
  const AppLogger logger_{"NemotronMultilingualStreaming"};
  std::optional<NemotronMelExtractor> melExtractor_;
  std::optional<NemotronMelExtractor> prefetchMelExtractor_;
  Models models_;
  int64_t jointNoEncProjBatchedK_ = 8;
  const AudioConverter audioConverter_;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
  NemotronMultilingualStreamingConfig config_;
  bool appendTerminalPunctuation_ = false;
  std::vector<float> audioBuffer_;
  std::size_t audioBufferOffset_ = 0;
  std::vector<int64_t> accumulatedTokenIds_;
  std::vector<TokenTiming> accumulatedTokenTimings_;
  int64_t absoluteFrameBase_ = 0;
  std::vector<TokenTiming> lastFinishTokenTimings_;
  std::optional<std::string> firstDetectedLanguage_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheChannel_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheTime_;
  std::shared_ptr<platform::ml::MLMultiArray> cacheLen_;
  // The encoder's own state when it keeps its channel and time caches in one.
  std::shared_ptr<platform::ml::MLState> encoderState_;
  std::shared_ptr<platform::ml::MLMultiArray> melCache_;
  std::unique_ptr<PredictionOptionsSet> predictionOptions_;
  std::shared_ptr<platform::ml::MLMultiArray> encoderStepBuf_;
  std::shared_ptr<platform::ml::MLMultiArray> encoderProjStepBuf_;
  std::shared_ptr<platform::ml::MLMultiArray> encProjBatchReusable_;
  std::shared_ptr<platform::ml::MLMultiArray> tokenInputBuf_;
  std::shared_ptr<platform::ml::MLMultiArray> tokenLenBuf_;
  // The next chunk's encoder output, computed while this chunk was decoded; the caches
  // and the mel cache were advanced past that chunk when it was stored.
  std::shared_ptr<platform::ml::MLMultiArray> prefetchedEncoded_;
  std::shared_ptr<platform::ml::MLMultiArray> prefetchedEncoderProj_;
  uint64_t prepNanos_ = 0;
  uint64_t encNanos_ = 0;
  uint64_t decNanos_ = 0;
  int64_t chunkCount_ = 0;
  int64_t vadSkipCount_ = 0;
  int64_t specWindowsTotal_ = 0;
  int64_t specWindowsAllBlank_ = 0;
  int64_t specWindowsHitNonBlank_ = 0;
  int64_t vadConsecutiveLowChunks_ = 0;
  std::shared_ptr<platform::ml::MLMultiArray> hState_;
  std::shared_ptr<platform::ml::MLMultiArray> cState_;
  int32_t lastToken_ = 13087;
  int32_t currentPromptId_ = 101;
  std::optional<std::string> currentLanguageCode_;
  bool useForcedPrefix_ = false;
  PartialCallback partialCallback_;
  int64_t processedChunks_ = 0;
  int64_t lastFinishTokenCount_ = 0;
  std::optional<std::string> lastFinishDetectedLanguage_;
  int64_t lastFinishProcessedChunks_ = 0;
  platform::ml::MLModelConfiguration mlConfiguration_;
  StreamingCallbackGuard callbackGuard_;
};

// Models, configuration and tokenizer of one variant, loaded once and adopted by any
// number of managers (StreamingNemotronMultilingualAsrManager::loadFromShared). Never
// changes after preloadShared made it; copies share the same objects.
class SharedNemotronMultilingualModels {
 public:
  const std::shared_ptr<platform::ml::MLModel>& encoder() const { return models_.encoder; }
  const std::shared_ptr<platform::ml::MLModel>& decoder() const { return models_.decoder; }
  const std::shared_ptr<platform::ml::MLModel>& joint() const { return models_.joint; }
  const std::shared_ptr<platform::ml::MLModel>& decoderJoint() const { return models_.decoderJoint; }
  const std::shared_ptr<platform::ml::MLModel>& decoderJointArgmax() const { return models_.decoderJointArgmax; }
  const std::shared_ptr<platform::ml::MLModel>& decoderJointNoEncProj() const { return models_.decoderJointNoEncProj; }
  const std::shared_ptr<platform::ml::MLModel>& jointNoEncProjBatched() const { return models_.jointNoEncProjBatched; }
  bool encoderIsStateful() const { return encoderIsStateful_; }
  NemotronMultilingualStreamingConfig config() const { return config_; }
  const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer() const { return tokenizer_; }
  const platform::ml::MLModelConfiguration& mlConfiguration() const { return mlConfiguration_; }

 private:
  friend class StreamingNemotronMultilingualAsrManager;
  SharedNemotronMultilingualModels() = default;

  StreamingNemotronMultilingualAsrManager::Models models_;
  bool encoderIsStateful_ = false;
  NemotronMultilingualStreamingConfig config_;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
  platform::ml::MLModelConfiguration mlConfiguration_;
};

}  // namespace corvane
