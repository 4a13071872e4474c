/*
 * Turns buffered 16 kHz samples into a running transcript and detects when the speaker has
 * finished. Each window becomes mel features, passes through the encoder together with the caches
 * left by the previous window, and is decoded into tokens; only then are caches, tokens,
 * timestamps and the end-of-utterance state updated. Texts for the callbacks are queued at that
 * point and delivered once the window has been counted as consumed. Models must be loaded before
 * any window is processed, and one mutex covers the shared state.
 */
#include "Corvane/ASR/Parakeet/Streaming/StreamingEouAsrManager.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/EouModels.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr int eouSampleRate = 16000;
constexpr int64_t eouMelBands = 128;

// The engine's stream time of a sample count, in whole milliseconds.
int64_t eouMilliseconds(int64_t samples) { return samples * 1000 / eouSampleRate; }

}  // namespace

StreamingEouAsrManager::StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, int eouDebounceMs, bool debugFeatures)
    : chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)),
      debugFeatures_(debugFeatures) {
  logger_.info("Initialized with chunk size: " + std::to_string(chunkSize_.durationMs()) +
               "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

std::string StreamingEouAsrManager::displayName() const {
  return "Parakeet EOU 120M (" + std::to_string(chunkSize_.durationMs()) + "ms)";
}

fs::path StreamingEouAsrManager::defaultCacheDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt); }

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& to,
                                        const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  // The override is stored, so later loads use it too. It is applied before the plan is made
  // because the plan depends on the compute units.
  if (configuration) configuration_ = *configuration;
  const fs::path base = to.value_or(defaultCacheDirectory());
  const ModelBundlePlan plan = EouModels::bundlePlan(chunkSize_, configuration_.computeUnits);
  const fs::path directory = plan.folder(base);
  ModelHub::loadWithRecovery<void>(plan.repo, base, plan.requiredFiles(), std::nullopt, DownloadConfig::default_(),
                                   progressHandler, [&] { loadModelsFrom(directory); });
}

void StreamingEouAsrManager::loadModelsFrom(const fs::path& directory) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  // Each model is checked against what the engine feeds it and reads from it in this
  // chunk size's geometry before it is kept: a misfit fails here, naming its tensor.
  const ModelBundlePlan plan = EouModels::bundlePlan(chunkSize_, configuration_.computeUnits);
  logger_.info("Loading CoreML models from " + directory.string() + "...");
  streamingEncoder_ = ModelBundle::loadFile(plan.file("Encoder"), directory, configuration_);
  decoder_ = ModelBundle::loadFile(plan.file("Decoder"), directory, configuration_);
  joint_ = ModelBundle::loadFile(plan.file("Joint"), directory, configuration_);
  tokenizer_ = std::make_shared<const Tokenizer>(directory / plan.file("Vocabulary").path);

  std::shared_ptr<MLModel> fused;
  // The environment is read on each load, and only the exact value "1" selects the fused model. If
  // its file is absent, `fused` stays null and loading goes on with the separate decoder and
  // joint, which are loaded in either case.
  const char* fusedSwitch = std::getenv("CORV_EOU_FUSED");
  if (fusedSwitch != nullptr && std::string_view(fusedSwitch) == "1") {
    const BundleFile& fusedFile = plan.file("Fused decoder");
    std::error_code ignored;
    if (fs::exists(directory / fusedFile.path, ignored)) {
      fused = ModelBundle::loadFile(fusedFile, directory, configuration_);
      logger_.info("CORV_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
    } else {
      logger_.warning("CORV_EOU_FUSED=1 set but " + fusedFile.path + " not found in " + directory.string() +
                      "; using reference decoder+joint path");
    }
  }
  // Built anew so that it refers to the models just loaded, not to those of an earlier load.
  rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, std::move(fused));
  resetStates();
  // Audio appended before the load is dropped here. Accumulated tokens, the chunk counter and the
  // debounce state are left as they were; `reset` clears those.
  audioBuffer_.clear();
  logger_.info("Models loaded successfully.");
}

// Gives the encoder the zero-filled caches it starts a stream with. The pre-encode cache depends
// on the chunk size, for example [1, 128, 9] for ms320, while the channel and time shapes are
// fixed by EouModels. Callers hold the mutex.
void StreamingEouAsrManager::resetStates() {
  // All made before any is replaced: a failure leaves the old caches whole.
  auto preCache =
      EncoderCacheManager::createZeroArray({1, eouMelBands, chunkSize_.preCacheSize()}, MLMultiArrayDataType::float32);
  auto caches =
      EncoderCacheManager::createInitialCaches({EouModels::channelCacheShape, EouModels::timeCacheShape, {1}});
  preCache_ = std::move(preCache);
  cacheLastChannel_ = std::move(caches.channel);
  cacheLastTime_ = std::move(caches.time);
  cacheLastChannelLen_ = std::move(caches.len);
}

void StreamingEouAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("appendAudio");
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// The returned string is always empty: text reaches the caller through the callbacks,
// `getPartialTranscript` or `finish`.
std::string StreamingEouAsrManager::process(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("process");
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
  runChunkLoop();
  return {};
}

void StreamingEouAsrManager::processBufferedAudio() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("processBufferedAudio");
  runChunkLoop();
}

// Delivery is passed as the after-chunk step, so a callback runs when its window already counts as
// consumed. A callback that throws ends the loop, and windows not yet processed stay buffered for
// the next call.
void StreamingEouAsrManager::runChunkLoop() {
  StreamingAsrUtils::processCompleteChunks(
      audioBuffer_, chunkSize_.chunkSamples(), chunkSize_.shiftSamples(),
      [this](std::span<const float> chunk) { processChunkAndDecode(chunk); }, [this] { callbackGuard_.deliver(); });
}

// Processes one window in two phases. Everything up to the decode may throw and leaves the caches,
// token lists and counters of this class untouched; after it the results are recorded and callback
// texts are queued, not called. The caller holds the mutex and passes exactly one full chunk.
void StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk) {
  // Covers a call before `loadModels` or after `cleanup`. The window is not consumed by the throw,
  // so its audio stays in the buffer.
  if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
      !rnntDecoder_) {
    throw ASRError::notInitialized();
  }
  const AudioMelSpectrogram::FlatResult mel = melProcessor_.computeFlat(chunk, 0.0f);
  auto audioSignal = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, eouMelBands, mel.numFrames},
                                                    MLMultiArrayDataType::float32);
  // The flat copy relies on the mel result holding 128 × numFrames values in the array's own
  // order; more would write past its end.
  std::copy(mel.mel.begin(), mel.mel.end(), audioSignal->data<float>());
  auto audioLength = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32);
  audioLength->setValue(0, mel.melLength);

  const MLDictionaryFeatureProvider input{{"audio_signal", audioSignal},
                                          {"audio_length", audioLength},
                                          {"pre_cache", preCache_},
                                          {"cache_last_channel", cacheLastChannel_},
                                          {"cache_last_time", cacheLastTime_},
                                          {"cache_last_channel_len", cacheLastChannelLen_}};
  const MLDictionaryFeatureProvider output = streamingEncoder_->prediction(input);
  const auto encoded = output.multiArray("encoded_output");
  if (!encoded) throw ASRError::processingFailed("Missing encoder output");
  // The chunk commits only once it decoded: until then the caches stay those it was
  // encoded with.
  const RnntDecoder::DecodeResult result = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, chunkSize_.validOutputLen());

  // A cache the model does not return keeps its current array instead of becoming null, which
  // would make the next window fail the check at the top.
  auto replaceFrom = [&output](const char* name, std::shared_ptr<MLMultiArray>& cache) {
    if (auto updated = output.multiArray(name)) cache = std::move(updated);
  };
  replaceFrom("new_pre_cache", preCache_);
  replaceFrom("new_cache_last_channel", cacheLastChannel_);
  replaceFrom("new_cache_last_time", cacheLastTime_);
  replaceFrom("new_cache_last_channel_len", cacheLastChannelLen_);
  // Windows are appended whole, so for overlapping chunk sizes the shared audio appears twice. The
  // buffer grows until `reset`.
  if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());

  std::optional<std::string> partial;
  std::optional<std::string> endOfUtterance;
  const bool produced = !result.tokenIds.empty();
  accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
  if (tokenizer_) {
    // An id without a vocabulary piece is recorded as text such as "<id:1030>", so that the raw
    // strings stay in step with the token ids.
    for (int64_t id : result.tokenIds)
      accumulatedRawTokenStrings_.push_back(tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
  }
  // Frames are numbered across the stream, so this needs the counter before it is incremented
  // below. For ms160, frame 1 of the window with counter 3 gives (3 × 2 + 1) × 40 = 280 ms.
  const int64_t firstFrame = processedChunks_ * chunkSize_.validOutputLen();
  for (int frame : result.tokenFrames)
    accumulatedTokenTimestampsMs_.push_back((firstFrame + frame) * chunkSize_.frameDurationMs());
  // Taken after the new ids were added, so the text is the whole transcript so far and not just
  // this window's part.
  if (produced && partialCallback_ && tokenizer_) partial = transcript();
  // Stream time advances by the shift, not the window length, so overlapping audio is counted
  // once: each ms160 window adds 1280 samples, or 80 ms.
  totalSamplesProcessed_ += chunkSize_.shiftSamples();

  // End-of-utterance debounce: a token-free chunk that saw the token starts a period,
  // a chunk with tokens ends it, and a token-free chunk after the period confirms it.
  const int64_t now = totalSamplesProcessed_;
  // Only the pending period is cancelled by new tokens; a confirmation already made stays set
  // until `reset`.
  if (produced) {
    eouFirstDetectedAt_.reset();
  } else if (eouFirstDetectedAt_ || result.eouDetected) {
    // The first token-free window that saw the token sets the start to its own end time, and later
    // ones keep it even if they do not see the token again. With ms160 and a debounce of 1280 ms,
    // the period grows by 80 ms per window and is confirmed 16 windows after the start; a debounce
    // of 0 confirms at once.
    const int64_t start = eouFirstDetectedAt_.value_or(now);
    eouFirstDetectedAt_ = start;
    // `eouDetected_` blocks a second confirmation, so the timestamp and the callback come once per
    // detection, not with each further silent window.
    if (!eouDetected_ && eouMilliseconds(now - start) >= eouDebounceMs_.load()) {
      eouDetected_ = true;
      logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" +
                   std::to_string(eouMilliseconds(now)) + "ms)");
      accumulatedEouTimestampsMs_.push_back(eouMilliseconds(now));
      if (eouCallback_ && tokenizer_) endOfUtterance = transcript();
    }
  }
  // Incremented last because the token timestamps and the log line above use this window's own
  // index.
  ++processedChunks_;
  // The chunk is committed: its callbacks see its state once it has left the buffer.
  if (partial) callbackGuard_.queue(partialCallback_, std::move(*partial));
  // Queued after the partial text, and delivery keeps that order.
  if (endOfUtterance) callbackGuard_.queue(eouCallback_, std::move(*endOfUtterance));
}

// Decodes the complete id list on each call, so the cost grows with the length of the stream.
// Without a tokenizer the text is empty. Callers hold the mutex.
std::string StreamingEouAsrManager::transcript() const {
  return tokenizer_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_) : std::string();
}

std::string StreamingEouAsrManager::finish() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("finish");
  // The overlapping windows go first, so only a tail shorter than one chunk is left for padding.
  // With ms160 and 3000 samples, one window runs and advances 1280, then the remaining 1720 are
  // padded to 2560.
  runChunkLoop();
  StreamingAsrUtils::processRemainingAudio(
      audioBuffer_, chunkSize_.chunkSamples(), [this](std::span<const float> chunk) { processChunkAndDecode(chunk); },
      [this] { callbackGuard_.deliver(); });
  if (!tokenizer_) return {};
  std::string text = transcript();
  // Clears the results only. Encoder caches, decoder state, the chunk counter and the debounce
  // state remain, so without a `reset` later audio continues the same stream and its timestamps.
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  return text;
}

void StreamingEouAsrManager::reset() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("reset");
  StreamingAsrUtils::resetSharedState(audioBuffer_, accumulatedTokenIds_, processedChunks_);
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  debugFeatureBuffer_.clear();
  eouDetected_ = false;
  eouFirstDetectedAt_.reset();
  totalSamplesProcessed_ = 0;
  // The decoder does not exist before the first load, and `reset` may be called then.
  if (rnntDecoder_) rnntDecoder_->resetState();
  // Reported, not swallowed: after a failure the old caches would carry the last
  // stream into the next one.
  resetStates();
}

void StreamingEouAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("cleanup");
  try {
    // `reset` locks the mutex this thread already holds, so the mutex has to be a recursive one. A
    // failure is only logged, because the caches it could leave behind are released below anyway.
    reset();
  } catch (const std::exception& error) {
    logger_.error(std::string("Failed to reset states: ") + error.what());
  }
  streamingEncoder_.reset();
  decoder_.reset();
  joint_.reset();
  // The decoder was built from the two models above, so it is dropped along with them.
  rnntDecoder_.reset();
  tokenizer_.reset();
  preCache_.reset();
  cacheLastChannel_.reset();
  cacheLastTime_.reset();
  cacheLastChannelLen_.reset();
  logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
  setPartialCallback(std::move(callback));
}

void StreamingEouAsrManager::setPartialCallback(TranscriptCallback callback) {
  // There is no guard check, so a callback may itself replace the callbacks. Queued calls hold
  // their own copy of the function, so a replacement takes effect from the next queued text. An
  // empty function turns the reports off.
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  eouCallback_ = std::move(callback);
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
  // A getter on another thread waits until the running call ends. From inside a callback the lock
  // is already held by the same thread, and the window's results are visible.
  std::lock_guard lock(mutex_);
  return transcript();
}

std::vector<int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
  std::lock_guard lock(mutex_);
  return accumulatedRawTokenStrings_;
}

std::vector<int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
  std::lock_guard lock(mutex_);
  return accumulatedEouTimestampsMs_;
}

bool StreamingEouAsrManager::eouDetected() const {
  std::lock_guard lock(mutex_);
  return eouDetected_;
}

platform::ml::MLModelConfiguration StreamingEouAsrManager::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

void StreamingEouAsrManager::injectSilence(double seconds) {
  // Fractions of a sample are cut off: 0.5 s gives 8000 samples. The range is checked on the
  // double before the cast, since converting NaN, infinity or a negative count to an unsigned size
  // is undefined. The limit works out to 134217 s.
  const double samples = std::trunc(seconds * eouSampleRate);
  if (!std::isfinite(samples) || samples < 0 || samples > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    throw ASRError::processingFailed("injectSilence needs a finite, non-negative duration of at most " +
                                     std::to_string(std::numeric_limits<int32_t>::max() / eouSampleRate) + " s");
  }
  std::lock_guard lock(mutex_);
  callbackGuard_.require("injectSilence");
  // The zeros are only buffered; the next processing call decodes them like captured audio, and
  // they advance the debounce clock in the same way.
  audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(samples), 0.0f);
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) const {
  std::lock_guard lock(mutex_);
  // Without the debug flag nothing is collected, and the file holds an empty list with count 0.
  const nlohmann::json document{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
  std::ofstream stream(file);
  stream << document.dump(2);
  // Closed before the test so that errors from the final flush are seen. A file that could not be
  // opened also ends up in the throw below, as the stream keeps its failed state.
  stream.close();
  if (!stream) throw std::runtime_error("Could not write debug features to " + file.string());
  logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

}  // namespace corvane
