/*
 * Runs streaming speech recognition with a cache-carrying encoder and a greedy token decoder.
 * Audio gathers in a buffer, and each complete chunk goes through mel extraction, the encoder and
 * the decode loop; the resulting tokens, caches and decoder state carry over to the next chunk.
 * Models must be loaded before processing, and finish() decodes what is left in the buffer. Public
 * methods hold one mutex for their whole run and some call each other, so the mutex must allow the
 * same thread to lock it again. Partial transcripts are queued during a chunk and delivered
 * afterwards.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include <algorithm>
#include <limits>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModelNames.hpp"
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModels.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Bounds the tokens taken from one encoder frame, so a model that keeps predicting non-blank
// tokens cannot hold the decode loop on that frame forever.
constexpr int maxSymbolsPerFrame = 10;
// The length of one encoder frame: frame 25 starts at 2.0 s.
constexpr double nemotronFrameSeconds = 0.08;

// Writes element 0 only, which fills the array for the one-element shapes used here, {1} and {1,
// 1}.
std::shared_ptr<MLMultiArray> int32Array(std::vector<int64_t> shape, int32_t value) {
  auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
  array->setValue(0, value);
  return array;
}

// The index of the largest element read as Float32 in storage order; the first of
// equal maxima wins.
int64_t argmaxOfLogits(const MLMultiArray& logits) {
  // Filled only when the logits cannot be read in place. It is declared out here so that its
  // storage outlives the branch that points `values` at it.
  std::vector<float> copied;
  const float* values = nullptr;
  if (logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()) {
    values = logits.data<float>();
  } else {
    copied = ANEMemoryUtils::floatValues(logits);
    values = copied.data();
  }
  int64_t best = 0;
  // Starting at minus infinity lets negative logits win. A NaN fails the comparison and is never
  // chosen; with no winner at all the result is index 0.
  float bestValue = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < logits.count(); ++i) {
    if (values[i] > bestValue) {
      bestValue = values[i];
      best = i;
    }
  }
  return best;
}

// Turns an absent model output into an error carrying the given text, which ends the chunk before
// anything is committed.
std::shared_ptr<MLMultiArray> requiredArray(const MLDictionaryFeatureProvider& output, const char* name,
                                            const char* failure) {
  auto array = output.multiArray(name);
  if (!array) throw ASRError::processingFailed(failure);
  return array;
}

}  // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize) {
  if (configuration) {
    mlConfiguration_ = *configuration;
  } else {
    mlConfiguration_.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    mlConfiguration_.allowLowPrecisionAccumulationOnGPU = true;
  }
}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

// Follows config_, so the name can change when loading reads a metadata file; before that it is
// "Nemotron 0.6B (2240ms)".
std::string StreamingNemotronAsrManager::displayName() const {
  std::lock_guard lock(mutex_);
  return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt); }

void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& to,
                                             const std::optional<MLModelConfiguration>& configuration,
                                             const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  // Replaces the stored configuration, so later loads without one use it too.
  if (configuration) mlConfiguration_ = *configuration;
  // Built with the default geometry, since the metadata may not be on disk yet. Here the plan only
  // supplies the repository, the folder and the required files; loadModelsFrom() builds it again
  // for the tensor contracts.
  const ModelBundlePlan plan = NemotronModels::streamingPlan(requestedChunkSize_.value_or(NemotronChunkSize::ms2240),
                                                             mlConfiguration_.computeUnits);
  const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const fs::path directory = plan.folder(base);
  ModelHub::loadWithRecovery<void>(plan.repo, base, plan.requiredFiles(), std::nullopt, DownloadConfig::default_(),
                                   progressHandler, [&] { loadModelsFrom(directory); });
}

// The order matters: the metadata fixes the geometry, which sizes the mel extractor, the model
// contracts and the states, and the probe needs both the encoder and the states.
void StreamingNemotronAsrManager::loadModelsFrom(const fs::path& directory) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("loadModels");
  namespace names = ModelNames::NemotronStreaming;
  logger_.info("Loading Nemotron CoreML models from " + directory.string() + "...");
  std::error_code ignored;
  // Without a metadata file config_ keeps its present values. The error code overload makes a
  // failed lookup count as absent instead of throwing.
  if (fs::exists(directory / names::metadata, ignored)) {
    NemotronStreamingConfig loaded = NemotronStreamingConfig::fromMetadata(directory / names::metadata);
    // Checked on the local copy, so a rejected file leaves config_ untouched.
    loaded.validate();
    config_ = std::move(loaded);
    logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                 std::to_string(config_.chunkMelFrames) + " mel frames");
  }
  melExtractor_.emplace(config_.melFeatures);
  // The contracts take the geometry just read: a model of another geometry fails here,
  // naming its tensor, instead of at the first chunk.
  const ModelBundlePlan plan = NemotronModels::streamingPlan(requestedChunkSize_.value_or(NemotronChunkSize::ms2240),
                                                             mlConfiguration_.computeUnits, config_);
  encoder_ = ModelBundle::loadFile(plan.file("Encoder"), directory, mlConfiguration_);
  decoder_ = ModelBundle::loadFile(plan.file("Decoder"), directory, mlConfiguration_);
  joint_ = ModelBundle::loadFile(plan.file("Joint"), directory, mlConfiguration_);
  const BundleFile& fused = plan.file("Fused decoder");
  // The fused model is optional. When it is loaded, processChunk() uses it in place of the
  // separate decoder and joint, though those two are still required.
  if (fs::exists(directory / fused.path, ignored)) {
    decoderJoint_ = ModelBundle::loadFile(fused, directory, mlConfiguration_);
    logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
  }
  tokenizer_ = std::make_shared<const Tokenizer>(directory / plan.file("Tokenizer").path);
  // The probe passes the encoder caches as inputs and throws without them, so they must exist
  // first.
  resetStates();
  if (!encoderProducesNonZeroOutput()) {
    throw ASRError::encoderInstantiationFailed(
        "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the encoder did not run. "
        "Re-download or update the encoder model.");
  }
  // Real audio starts from newly made arrays and not from those handed to the probe.
  resetStates();
  logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

void StreamingNemotronAsrManager::resetStates() {
  // Everything is made before anything is replaced: a failure keeps the old state whole.
  EncoderCacheManager::Caches caches =
      EncoderCacheManager::createInitialCaches({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
  caches.len->setValue(0, 1);
  // One row per decoder layer for a batch of one: {2, 1, 640} with the default configuration.
  const std::vector<int64_t> lstmShape{config_.decoderLayers, 1, config_.decoderHidden};
  auto h = EncoderCacheManager::createZeroArray(lstmShape, MLMultiArrayDataType::float32);
  auto c = EncoderCacheManager::createZeroArray(lstmShape, MLMultiArrayDataType::float32);
  cacheChannel_ = std::move(caches.channel);
  cacheTime_ = std::move(caches.time);
  cacheLen_ = std::move(caches.len);
  // With no previous chunk, the carried part of the first encoder input stays zero.
  melCache_.reset();
  hState_ = std::move(h);
  cState_ = std::move(c);
  // Decoding starts from the blank id, as no token has been emitted yet.
  lastToken_ = static_cast<int32_t>(config_.blankIdx);
}

// Runs the encoder once on a made-up input and reports whether any output value differs from zero.
// The returned caches are not stored, so the probe does not advance the stream.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
  if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
  auto mel = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, config_.melFeatures, config_.totalMelFrames},
                                            MLMultiArrayDataType::float32);
  float* values = mel->data<float>();
  // Fills in a pattern that repeats every 17 elements, from 0.1 up to 0.26. No element is zero, so
  // an all-zero output cannot be put down to a silent input.
  for (int64_t i = 0; i < mel->count(); ++i) values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
  const MLDictionaryFeatureProvider output = encoder_->prediction(
      MLDictionaryFeatureProvider{{"mel", mel},
                                  {"mel_length", int32Array({1}, static_cast<int32_t>(config_.totalMelFrames))},
                                  {"cache_channel", cacheChannel_},
                                  {"cache_time", cacheTime_},
                                  {"cache_len", cacheLen_}});
  const auto encoded = output.multiArray("encoded");
  if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
  const std::vector<float> read = ANEMemoryUtils::floatValues(*encoded);
  return std::any_of(read.begin(), read.end(), [](float value) { return value != 0.0f; });
}

// Leaves out the tokenizer, which finishWithTokenTimings() checks for itself, and the fused model,
// which is optional.
void StreamingNemotronAsrManager::requireModels() const {
  if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
}

// Only buffers, and does not ask for loaded models, so audio can be collected before loading;
// processBufferedAudio() or a finish decodes it.
void StreamingNemotronAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("appendAudio");
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// The returned string is always empty. Text is obtained from the partial callback,
// getPartialTranscript() or finish().
std::string StreamingNemotronAsrManager::process(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("process");
  requireModels();
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
  runChunkLoop();
  return {};
}

void StreamingNemotronAsrManager::processBufferedAudio() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("processBufferedAudio");
  requireModels();
  runChunkLoop();
}

void StreamingNemotronAsrManager::runChunkLoop() {
  // With the default configuration this is 224 × 160 = 35840 samples. Samples short of a full
  // chunk wait for more audio or for a finish.
  const auto chunk = static_cast<int>(config_.chunkSamples());
  StreamingAsrUtils::processCompleteChunks(
      audioBuffer_, chunk, chunk, [this](std::span<const float> samples) { processChunk(samples); },
      [this] { callbackGuard_.deliver(); });
}

// The running state of one chunk's greedy decoding, committed only when the chunk
// decoded whole.
struct StreamingNemotronAsrManager::Decoding {
  // The last token emitted, which is the decoder's next input.
  int32_t token;
  std::shared_ptr<MLMultiArray> h;
  std::shared_ptr<MLMultiArray> c;
  std::vector<int64_t> tokenIds;
  std::vector<TokenTiming> timings;
};

// Works on local state up to the commit at the end, so an error from a model leaves the caches,
// the decoder state and the transcript as they were before the chunk.
void StreamingNemotronAsrManager::processChunk(std::span<const float> chunk) {
  if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ ||
      !cState_) {
    throw ASRError::notInitialized();
  }
  const int64_t bands = config_.melFeatures;
  const std::shared_ptr<MLMultiArray> mel = melExtractor_->melSpectrogram(chunk);
  const int64_t frames = mel->shape()[2];

  // The encoder input: the previous chunk's last mel frames, then this chunk's first
  // frames from position preEncodeCache on; the rest stays 0.
  const int64_t total = config_.totalMelFrames;
  auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bands, total}, MLMultiArrayDataType::float32);
  float* in = input->data<float>();
  const float* chunkMel = mel->data<float>();
  // Both arrays are stored band by band, but their rows differ in length, so each band is copied
  // separately with its own stride. The minimum keeps a row from running into the next band.
  if (melCache_) {
    const int64_t cached = std::min(melCache_->shape()[2], total);
    const float* cache = melCache_->data<float>();
    for (int64_t m = 0; m < bands; ++m) std::copy_n(cache + m * melCache_->shape()[2], cached, in + m * total);
  }
  // With 233 places and 9 carried frames there is room for 224 new ones; a mel of 225 frames would
  // have its last one left out of this input.
  const int64_t fed = std::min(total - config_.preEncodeCache, frames);
  for (int64_t m = 0; m < bands; ++m) std::copy_n(chunkMel + m * frames, fed, in + m * total + config_.preEncodeCache);

  const MLDictionaryFeatureProvider output =
      encoder_->prediction(MLDictionaryFeatureProvider{{"mel", input},
                                                       {"mel_length", int32Array({1}, static_cast<int32_t>(total))},
                                                       {"cache_channel", cacheChannel_},
                                                       {"cache_time", cacheTime_},
                                                       {"cache_len", cacheLen_}});
  const auto encoded = output.multiArray("encoded");
  if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");

  // The chunk's own last mel frames, for the next chunk's input.
  const int64_t keep = std::min(frames, config_.preEncodeCache);
  auto nextMelCache =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bands, keep}, MLMultiArrayDataType::float32);
  // Copies from the end of the full mel, not from the part that was fed: with 224 frames and 9
  // kept, frames 215 to 223 are carried.
  for (int64_t m = 0; m < bands; ++m)
    std::copy_n(chunkMel + m * frames + (frames - keep), keep, nextMelCache->data<float>() + m * keep);

  // The output is read as batch, dimension, frames; another rank counts as zero frames, so the
  // loop below emits nothing.
  const int64_t encodedFrames = encoded->shape().size() == 3 ? encoded->shape()[2] : 0;
  const int64_t dimension = encoded->shape().size() == 3 ? encoded->shape()[1] : 0;
  // Shares the member arrays. The loop replaces these pointers and does not write into the arrays,
  // which keeps the members valid if decoding fails.
  Decoding decoding{lastToken_, hState_, cState_, {}, {}};
  auto encoderStep =
      std::make_shared<MLMultiArray>(std::vector<int64_t>{1, dimension, 1}, MLMultiArrayDataType::float32);
  for (int64_t t = 0; t < encodedFrames; ++t) {
    StreamingAsrUtils::copyTimeStep(*encoded, t, *encoderStep);
    // Stays on one encoder frame while tokens keep coming. Each emitted token is fed back as the
    // next input, and a blank or the tenth token moves on to the next frame.
    for (int symbols = 0; symbols < maxSymbolsPerFrame;) {
      const auto token = int32Array({1, 1}, decoding.token);
      const auto tokenLength = int32Array({1}, 1);
      std::shared_ptr<MLMultiArray> logits, h, c;
      // Either branch yields the same three results: logits and the two candidate states, which
      // are taken over only if a token is emitted.
      if (decoderJoint_) {
        const MLDictionaryFeatureProvider fused =
            decoderJoint_->prediction(MLDictionaryFeatureProvider{{"token", token},
                                                                  {"token_length", tokenLength},
                                                                  {"h_in", decoding.h},
                                                                  {"c_in", decoding.c},
                                                                  {"encoder", encoderStep}});
        logits = requiredArray(fused, "logits", "Fused decoder_joint failed");
        h = requiredArray(fused, "h_out", "Fused decoder_joint failed");
        c = requiredArray(fused, "c_out", "Fused decoder_joint failed");
      } else {
        const MLDictionaryFeatureProvider predicted = decoder_->prediction(MLDictionaryFeatureProvider{
            {"token", token}, {"token_length", tokenLength}, {"h_in", decoding.h}, {"c_in", decoding.c}});
        const auto decoderOut = requiredArray(predicted, "decoder_out", "Decoder failed");
        h = requiredArray(predicted, "h_out", "Decoder failed");
        c = requiredArray(predicted, "c_out", "Decoder failed");
        // Position 0 of the last axis.
        auto decoderStep = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, decoderOut->shape()[1], 1},
                                                          MLMultiArrayDataType::float32);
        // The joint takes a single decoder step, so that step is copied out into an array with a
        // last axis of 1.
        StreamingAsrUtils::copyTimeStep(*decoderOut, 0, *decoderStep);
        const MLDictionaryFeatureProvider joined =
            joint_->prediction(MLDictionaryFeatureProvider{{"encoder", encoderStep}, {"decoder", decoderStep}});
        logits = requiredArray(joined, "logits", "Joint failed");
      }
      const int64_t best = argmaxOfLogits(*logits);
      // Leaves before h and c are stored, so a blank changes neither the state nor the last token;
      // the next frame resumes from the last emitted token.
      if (best == config_.blankIdx) break;
      TokenTiming timing;
      // An id without a piece is kept with empty text.
      timing.token = tokenizer_ ? tokenizer_->rawToken(best).value_or("") : "";
      timing.tokenId = static_cast<int>(best);
      // The base counts the frames of earlier chunks: with a base of 28 and t = 3 the token starts
      // at 31 × 0.08 = 2.48 s and ends at 2.56 s.
      timing.startTime = static_cast<double>(absoluteFrameBase_ + t) * nemotronFrameSeconds;
      timing.endTime = timing.startTime + nemotronFrameSeconds;
      // A fixed value, not derived from the logits.
      timing.confidence = 1.0f;
      decoding.tokenIds.push_back(best);
      decoding.timings.push_back(std::move(timing));
      decoding.token = static_cast<int32_t>(best);
      decoding.h = std::move(h);
      decoding.c = std::move(c);
      ++symbols;
    }
  }

  // Commit.
  auto replaceFrom = [&output](const char* name, std::shared_ptr<MLMultiArray>& cache) {
    // An output the encoder does not return leaves the earlier cache in use.
    if (auto updated = output.multiArray(name)) cache = std::move(updated);
  };
  replaceFrom("cache_channel_out", cacheChannel_);
  replaceFrom("cache_time_out", cacheTime_);
  replaceFrom("cache_len_out", cacheLen_);
  melCache_ = std::move(nextMelCache);
  accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoding.tokenIds.begin(), decoding.tokenIds.end());
  accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), decoding.timings.begin(), decoding.timings.end());
  // Advances for chunks without tokens too, so that silence still counts in later timestamps.
  absoluteFrameBase_ += encodedFrames;
  lastToken_ = decoding.token;
  hState_ = std::move(decoding.h);
  cState_ = std::move(decoding.c);
  ++processedChunks_;
  // Delivered once the chunk has left the buffer.
  if (!decoding.tokenIds.empty() && partialCallback_ && tokenizer_)
    callbackGuard_.queue(partialCallback_, transcript());
}

// Decodes all accumulated ids again each time, so a partial result holds the text since the last
// finish or reset, not just the newest chunk. Without a tokenizer it is empty.
std::string StreamingNemotronAsrManager::transcript() const {
  return tokenizer_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_) : std::string();
}

std::string StreamingNemotronAsrManager::finish() { return finishWithTokenTimings().text; }

StreamingNemotronAsrManager::FinishResult StreamingNemotronAsrManager::finishWithTokenTimings() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("finish");
  if (!tokenizer_) throw ASRError::notInitialized();
  requireModels();
  // Complete chunks go first, so that only the tail is left for the step that follows.
  runChunkLoop();
  StreamingAsrUtils::processRemainingAudio(
      audioBuffer_, static_cast<int>(config_.chunkSamples()),
      [this](std::span<const float> chunk) { processChunk(chunk); }, [this] { callbackGuard_.deliver(); });
  FinishResult result{transcript(), std::move(accumulatedTokenTimings_)};
  // Copied because the accumulated list is emptied below and getTokenTimings() then returns
  // nothing.
  lastFinishTokenTimings_ = result.timings;
  // Only the transcript and its timings start over here. The encoder caches, decoder state and
  // frame base remain until reset().
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  return result;
}

// Starts a new stream on the models already loaded; the configuration and the partial callback
// stay.
void StreamingNemotronAsrManager::reset() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("reset");
  StreamingAsrUtils::resetSharedState(audioBuffer_, accumulatedTokenIds_, processedChunks_);
  accumulatedTokenTimings_.clear();
  lastFinishTokenTimings_.clear();
  absoluteFrameBase_ = 0;
  // A failure is logged and not thrown. resetStates() has then kept the previous caches and
  // decoder state, while the audio, tokens and timings are already cleared.
  try {
    resetStates();
  } catch (const std::exception& error) {
    logger_.error(std::string("Failed to reset states: ") + error.what());
  }
}

void StreamingNemotronAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  callbackGuard_.require("cleanup");
  // Must come before the releases below, because it creates new caches and states that would
  // otherwise remain allocated. Processing afterwards throws notInitialized until models are
  // loaded again.
  reset();
  melExtractor_.reset();
  encoder_.reset();
  decoder_.reset();
  joint_.reset();
  decoderJoint_.reset();
  tokenizer_.reset();
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  melCache_.reset();
  hState_.reset();
  cState_.reset();
  logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialTranscriptCallback(TranscriptCallback callback) {
  setPartialCallback(std::move(callback));
}

void StreamingNemotronAsrManager::setPartialCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  // An empty callback turns partial results off, as processChunk() tests it before queueing.
  partialCallback_ = std::move(callback);
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
  // Waits while another thread is processing, since that thread holds the mutex through all its
  // chunks.
  std::lock_guard lock(mutex_);
  return transcript();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
  std::lock_guard lock(mutex_);
  // Returns a copy of the timings since the last finish or reset.
  return accumulatedTokenTimings_;
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

}  // namespace corvane
