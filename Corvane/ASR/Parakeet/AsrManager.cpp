/*
 * Runs speech recognition for samples, PCM buffers, files and sample sources, and owns the decoder
 * and vocabulary it needs. Audio that fits one model window is padded and decoded in one pass with
 * the caller's decoder state; longer audio goes to a ChunkProcessor and reports progress. mutex_
 * guards the decoder and vocabulary and is held for a whole transcription, so transcriptions on
 * one manager run one after another. backgroundMutex_ guards the threads that fill or clear the
 * array cache. Models must be given to the constructor or to loadModels before transcribing.
 */
#include "Corvane/ASR/Parakeet/AsrManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"
#include "Corvane/Shared/AudioSourceFactory.hpp"
#include "Corvane/Shared/MLArrayCache.hpp"
#include "platform/audio/AudioFile.hpp"

namespace corvane {

using platform::ml::MLMultiArrayDataType;

namespace {

// The limit between the two routes: 240000 samples, 15 s at 16 kHz, still go through in one pass,
// and 240001 are split into chunks.
constexpr int64_t windowSamples = ASRConstants::maxModelSamples;

}  // namespace

// Without models the manager still starts its background work and opens a progress session, but
// transcribing throws notInitialized until loadModels is called. The decoder is built from config_
// because the parameter has already been moved from.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models) : config_(std::move(config)) {
  if (models) {
    decoder_ = std::make_shared<const TdtWindowDecoder>(*models, config_);
    vocabulary_ = models->vocabulary;
  }
  startBackgroundWork();
}

AsrManager::~AsrManager() {
  // Joining under the lock cannot deadlock, because the background tasks never take
  // backgroundMutex_.
  std::lock_guard lock(backgroundMutex_);
  background_.clear();  // jthreads join
}

void AsrManager::startBackgroundWork() {
  {
    std::lock_guard lock(backgroundMutex_);
    // Joins earlier work first, so two cache tasks of one manager never overlap.
    background_.clear();
    background_.emplace_back([] {
      sharedMLArrayCache().prewarm({{{1, windowSamples}, MLMultiArrayDataType::float32},
                                    {{1}, MLMultiArrayDataType::int32},
                                    {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}});
    });
  }
  progressEmitter_.ensureSession();
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
  std::lock_guard lock(mutex_);
  if (!decoder_) return std::nullopt;
  return decoder_->models().version;
}

// Falls back to 2 layers while no model is loaded.
int AsrManager::decoderLayerCount() const {
  auto version = modelVersion();
  return version ? decoderLayers(*version) : 2;
}

AsrVocabulary AsrManager::vocabulary() const {
  std::lock_guard lock(mutex_);
  return vocabulary_;
}

std::optional<AsrModels> AsrManager::asrModels() const {
  std::lock_guard lock(mutex_);
  if (!decoder_) return std::nullopt;
  return decoder_->models();
}

// The shared pointer keeps the decoder alive for its holder even after loadModels replaces it or
// cleanup drops it.
std::shared_ptr<const TdtWindowDecoder> AsrManager::windowDecoder() const {
  std::lock_guard lock(mutex_);
  return decoder_;
}

// The caller must hold mutex_. Code that already has the lock uses this one, because isAvailable
// would lock it a second time.
bool AsrManager::isAvailableLocked() const { return decoder_ && decoder_->isComplete(); }

bool AsrManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return isAvailableLocked();
}

// Decoder and vocabulary change under one lock, so a reader never pairs one model's tokens with
// another's texts. The call waits for a running transcription to end.
void AsrManager::loadModels(const AsrModels& models) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading AsrManager with provided models");
  decoder_ = std::make_shared<const TdtWindowDecoder>(models, config_);
  vocabulary_ = models.vocabulary;
  logger_.info("AsrManager loaded successfully with provided models");
}

// The clone shares no decoder with this manager: it builds its own from the same configuration and
// models, and has its own mutex, so both can transcribe at the same time. Gives null when no
// models are loaded.
std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
  std::lock_guard lock(mutex_);
  if (!decoder_) return nullptr;
  return std::make_unique<AsrManager>(config_, decoder_->models());
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_.ensureSession(); }

// Waits for a running prewarm, then clears the cache on a new thread, so the cache may still be
// full when this returns. The loaded models stay in place.
void AsrManager::reset() {
  std::lock_guard lock(backgroundMutex_);
  background_.clear();
  background_.emplace_back([] { sharedMLArrayCache().clear(); });
}

// The inner block releases mutex_ before reset takes backgroundMutex_, so the two are not held
// together. Only the decoder is dropped; the vocabulary stays, and token ids can still be turned
// into text.
void AsrManager::cleanup() {
  {
    std::lock_guard lock(mutex_);
    decoder_.reset();
  }
  reset();
  logger_.info("AsrManager resources cleaned up");
}

std::string AsrManager::convertTokensToText(std::span<const int> tokenIds) const {
  std::lock_guard lock(mutex_);
  return TdtTranscript::convertTokensToText(vocabulary_, tokenIds);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(std::span<const int> tokenIds, std::span<const int> timestamps,
                                                        std::span<const float> confidences,
                                                        std::span<const int> tokenDurations) const {
  std::lock_guard lock(mutex_);
  return TdtTranscript::createTokenTimings(vocabulary_, tokenIds, timestamps, confidences, tokenDurations, logger_);
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences) const {
  return TdtTranscript::calculateConfidence(tokenCount, isEmpty, tokenConfidences, logger_);
}

// Takes no lock, since it reads neither the decoder nor the vocabulary, and config_ has const
// fields that cannot change after construction.
TdtTranscript::Deduplication AsrManager::removeDuplicateTokenSequence(
    std::span<const int> previous, std::span<const int> current, int maxOverlap,
    const std::optional<std::vector<int>>& previousTimestamps, const std::optional<std::vector<int>>& currentTimestamps,
    int frameTolerance) const {
  return TdtTranscript::removeDuplicateTokenSequence(previous, current, maxOverlap, previousTimestamps,
                                                     currentTimestamps, frameTolerance,
                                                     config_.tdtConfig.boundarySearchFrames, logger_);
}

// Pads with silence up to a whole number of encoder frames and returns the length the decoder
// should count as audio. For 16000 samples that is 13 frames, so 640 zeros are added to reach
// 16640.
std::pair<std::vector<float>, int> AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
  const auto n = static_cast<int64_t>(samples.size());
  if (!allowAlignment) return {std::move(samples), static_cast<int>(n)};
  const int64_t frames = ASRConstants::calculateEncoderFrames(n);
  const int64_t aligned = frames * ASRConstants::samplesPerEncoderFrame;
  // The limit of 188 keeps the padded length inside the model window: 187 frames are 239360
  // samples, but 188 would be 240640, more than 240000. So 239500 samples, which round up to 188
  // frames, keep their own length.
  if (n < aligned && frames < 188) {
    samples.resize(static_cast<size_t>(aligned), 0.0f);
    return {std::move(samples), static_cast<int>(aligned)};
  }
  return {std::move(samples), static_cast<int>(n)};
}

// Passes the request on as it is. Padding and frame alignment, which transcribeWithState does for
// itself, are left to the caller.
AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(const TdtWindowDecoder::Request& request,
                                                                      TdtDecoderState& decoderState) {
  std::lock_guard lock(mutex_);
  if (!decoder_) throw ASRError::notInitialized();
  return decoder_->decode(request, decoderState);
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
  // Only chunked input opens a progress session, and the same flag decides whether it is finished
  // or failed, so each opened session is closed by one of the two.
  const bool chunked = static_cast<int64_t>(samples.size()) > windowSamples;
  if (chunked) progressEmitter_.ensureSession();
  try {
    ASRResult result = transcribeWithState(samples, decoderState, language, progressHandler);
    if (chunked) progressEmitter_.finishSession();
    return result;
  } catch (...) {
    if (chunked) progressEmitter_.failSession(std::current_exception());
    throw;
  }
}

// The caller must hold mutex_. At the default rate the shortest accepted input is 4800 samples.
// Input longer than one window leaves decoderState untouched, because the chunk route is not given
// it.
ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, const ProgressHandler& progressHandler) {
  if (!isAvailableLocked()) throw ASRError::notInitialized();
  const auto n = static_cast<int64_t>(samples.size());
  if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
  const auto start = std::chrono::steady_clock::now();
  if (n > windowSamples) {
    return transcribeLong(std::make_shared<ArrayAudioSampleSource>(samples), n, language, progressHandler, start);
  }
  auto [aligned, alignedLength] = frameAlignedAudio(samples, true);
  // The model takes a window of fixed size, so the rest is filled with zeros; alignedLength tells
  // the decoder where the audio ends.
  aligned.resize(static_cast<size_t>(windowSamples), 0.0f);
  const InferenceResult inference =
      decoder_->decode({.paddedAudio = aligned, .originalLength = alignedLength, .language = language}, decoderState);
  const TdtHypothesis& hypothesis = inference.hypothesis;
  // The result gets n, the count before padding, so the added silence does not count as audio.
  return decoder_->makeResult(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                              hypothesis.tokenDurations, n, start);
}

ASRResult AsrManager::transcribeLong(const std::shared_ptr<const AudioSampleSource>& source, int64_t sampleCount,
                                     std::optional<Language> language, const ProgressHandler& progressHandler,
                                     std::chrono::steady_clock::time_point start) {
  ChunkProcessor processor(source, sampleCount);
  // Each transcription reports to the open session and to its own handler.
  auto progress = [this, &progressHandler](double value) {
    // The session gets the raw value, while the handler gets it limited to 0 to 1, so 1.2 arrives
    // there as 1. Both run while mutex_ is held, so a slow handler also holds up other callers.
    progressEmitter_.report(value);
    if (progressHandler) progressHandler(std::clamp(value, 0.0, 1.0));
  };
  return processor.process(*decoder_, start, progress, language);
}

ASRResult AsrManager::transcribe(const platform::audio::AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const ProgressHandler& progressHandler) {
  std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  return transcribe(samples, decoderState, language, progressHandler);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const ProgressHandler& progressHandler) {
  if (config_.streamingEnabled) {
    auto file = platform::audio::AudioFile::openForReading(url);
    // Estimates the length after resampling from the file's own rate and length, before any
    // samples are decoded. A 60 s file at 32 kHz has 1920000 frames, giving 960000 at 16 kHz,
    // which is above the default threshold of 480000 and so is read from disk. An estimate equal
    // to the threshold is still loaded into memory.
    const double estimate = std::ceil(static_cast<double>(config_.sampleRate) / file.processingFormat().sampleRate *
                                      static_cast<double>(file.length()));
    if (estimate > static_cast<double>(config_.streamingThreshold)) {
      return transcribeDiskBacked(url, decoderState, language, progressHandler);
    }
  }
  std::vector<float> samples = audioConverter_.resampleAudioFile(url);
  return transcribe(samples, decoderState, language, progressHandler);
}

ASRResult AsrManager::transcribe(const std::shared_ptr<const AudioSampleSource>& source, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const ProgressHandler& progressHandler) {
  const int64_t n = source->sampleCount();
  // Short sources are copied into memory and handed over before mutex_ is taken, because the
  // sample overload takes it itself. That overload also rejects input that is too short, including
  // an empty source.
  if (n <= windowSamples) {
    std::vector<float> samples(static_cast<std::size_t>(n));
    source->copySamples(samples.data(), 0, n);
    return transcribe(samples, decoderState, language, progressHandler);
  }
  std::lock_guard lock(mutex_);
  if (!isAvailableLocked()) throw ASRError::notInitialized();
  const auto start = std::chrono::steady_clock::now();
  progressEmitter_.ensureSession();
  try {
    ASRResult result = transcribeLong(source, n, language, progressHandler, start);
    progressEmitter_.finishSession();
    return result;
  } catch (...) {
    progressEmitter_.failSession(std::current_exception());
    throw;
  }
}

// The decoder state is unnamed because the chunk route does not use it. From the moment the source
// exists, each way out calls its cleanup: too short, finished or failed.
ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState&,
                                           std::optional<Language> language, const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
  if (!isAvailableLocked()) throw ASRError::notInitialized();
  const auto start = std::chrono::steady_clock::now();
  auto made = AudioSourceFactory().makeDiskBackedSource(url, config_.sampleRate);
  auto source = std::make_shared<DiskBackedAudioSampleSource>(made.source);
  const int64_t n = source->sampleCount();
  if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
    source->cleanup();
    throw ASRError::invalidAudioData();
  }
  // A low streamingThreshold can bring audio of a single window here. It still takes the chunk
  // route, but no session is opened or closed for it.
  const bool chunked = n > windowSamples;
  if (chunked) progressEmitter_.ensureSession();
  try {
    ASRResult result = transcribeLong(source, n, language, progressHandler, start);
    source->cleanup();
    if (chunked) progressEmitter_.finishSession();
    return result;
  } catch (...) {
    // Cleanup comes before the rethrow, so the source is released whatever the chunk processing
    // threw.
    source->cleanup();
    if (chunked) progressEmitter_.failSession(std::current_exception());
    throw;
  }
}

}  // namespace corvane
