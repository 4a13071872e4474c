#include "Corvane/ASR/Parakeet/AsrManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"
#include "Corvane/Shared/AudioSourceFactory.hpp"
#include "Corvane/Shared/MLArrayCache.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr int64_t windowSamples = ASRConstants::maxModelSamples;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string sortedNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
  return text;
}

}  // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models) : config_(std::move(config)) {
  if (models) bind(*models);
  startBackgroundWork();
}

AsrManager::~AsrManager() {
  std::lock_guard lock(backgroundMutex_);
  background_.clear();  // jthreads join
}

void AsrManager::startBackgroundWork() {
  {
    std::lock_guard lock(backgroundMutex_);
    background_.clear();
    background_.emplace_back([] {
      sharedMLArrayCache().prewarm({{{1, windowSamples}, MLMultiArrayDataType::float32},
                                    {{1}, MLMultiArrayDataType::int32},
                                    {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::float32}});
    });
  }
  progressEmitter_.ensureSession();
}

void AsrManager::bind(const AsrModels& models) {
  asrModels_ = models;
  preprocessorModel_ = models.preprocessor;
  encoderModel_ = models.encoder;
  decoderModel_ = models.decoder;
  jointModel_ = models.joint;
  vocabulary_ = models.vocabulary;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
  std::lock_guard lock(mutex_);
  if (!asrModels_) return std::nullopt;
  return asrModels_->version;
}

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
  return asrModels_;
}

bool AsrManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  if (!decoderModel_ || !jointModel_) return false;
  if (asrModels_ && asrModels_->usesSplitFrontend()) return preprocessorModel_ && encoderModel_;
  return preprocessorModel_ != nullptr;
}

void AsrManager::loadModels(const AsrModels& models) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading AsrManager with provided models");
  bind(models);
  logger_.info("AsrManager loaded successfully with provided models");
}

std::unique_ptr<AsrManager> AsrManager::makeWorkerClone() const {
  std::lock_guard lock(mutex_);
  if (!asrModels_) return nullptr;
  return std::make_unique<AsrManager>(config_, asrModels_);
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_.ensureSession(); }

void AsrManager::reset() {
  std::lock_guard lock(backgroundMutex_);
  background_.clear();
  background_.emplace_back([] { sharedMLArrayCache().clear(); });
}

void AsrManager::cleanup() {
  {
    std::lock_guard lock(mutex_);
    asrModels_.reset();
    preprocessorModel_.reset();
    encoderModel_.reset();
    decoderModel_.reset();
    jointModel_.reset();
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

TdtTranscript::Deduplication AsrManager::removeDuplicateTokenSequence(
    std::span<const int> previous, std::span<const int> current, int maxOverlap,
    const std::optional<std::vector<int>>& previousTimestamps, const std::optional<std::vector<int>>& currentTimestamps,
    int frameTolerance) const {
  return TdtTranscript::removeDuplicateTokenSequence(previous, current, maxOverlap, previousTimestamps,
                                                     currentTimestamps, frameTolerance,
                                                     config_.tdtConfig.boundarySearchFrames, logger_);
}

std::pair<std::vector<float>, int> AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
  const auto n = static_cast<int64_t>(samples.size());
  if (!allowAlignment) return {std::move(samples), static_cast<int>(n)};
  const int64_t frames = ASRConstants::calculateEncoderFrames(n);
  const int64_t aligned = frames * ASRConstants::samplesPerEncoderFrame;
  if (n < aligned && frames < 188) {
    samples.resize(static_cast<size_t>(aligned), 0.0f);
    return {std::move(samples), static_cast<int>(aligned)};
  }
  return {std::move(samples), static_cast<int>(n)};
}

std::shared_ptr<MLMultiArray> AsrManager::createScalarArray(int value, std::vector<int64_t> shape,
                                                            MLMultiArrayDataType dataType) {
  auto array = std::make_shared<MLMultiArray>(std::move(shape), dataType);
  array->setValue(0, value);
  return array;
}

std::shared_ptr<MLMultiArray> AsrManager::extractFeatureValue(const platform::ml::MLFeatureProvider& from,
                                                              std::string_view key, const std::string& errorMessage) {
  auto value = from.featureValue(key);
  if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
  return value->multiArrayValue();
}

AsrManager::PreprocessorInput AsrManager::preparePreprocessorInput(const std::vector<float>& samples,
                                                                   std::optional<int> actualLength) const {
  const auto n = static_cast<int64_t>(samples.size());
  auto audio = sharedMLArrayCache().getArray({1, n}, MLMultiArrayDataType::float32);
  try {
    std::memcpy(audio->data<float>(), samples.data(), samples.size() * sizeof(float));
    auto length = createScalarArray(actualLength.value_or(static_cast<int>(n)), {1}, MLMultiArrayDataType::int32);
    return {audio, MLDictionaryFeatureProvider{{"audio_signal", audio}, {"audio_length", length}}};
  } catch (...) {
    sharedMLArrayCache().returnArray(audio);
    throw;
  }
}

MLDictionaryFeatureProvider AsrManager::prepareEncoderInput(const platform::ml::MLModel& encoder,
                                                            const MLDictionaryFeatureProvider& preprocessorOutput,
                                                            const MLDictionaryFeatureProvider& originalInput) const {
  const auto& inputNames = encoder.modelDescription().inputNames;
  bool complete = std::all_of(inputNames.begin(), inputNames.end(), [&](const std::string& name) {
    return preprocessorOutput.featureValue(name).has_value();
  });
  if (complete) return preprocessorOutput;
  MLDictionaryFeatureProvider input;
  for (const std::string& name : inputNames) {
    if (auto value = preprocessorOutput.featureValue(name)) {
      input.set(name, *value);
    } else if (auto fallback = originalInput.featureValue(name)) {
      input.set(name, *fallback);
    } else {
      throw ASRError::processingFailed("Missing required encoder input: " + name +
                                       ". Available inputs: " + sortedNames(preprocessorOutput.featureNames()) +
                                       ", fallback inputs: " + sortedNames(originalInput.featureNames()));
    }
  }
  return input;
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(
    const std::vector<float>& paddedAudio, std::optional<int> originalLength, std::optional<int> actualAudioFrames,
    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
    std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
    std::optional<int> initialTimeIndexOverride) {
  std::lock_guard lock(mutex_);
  return executeInference(paddedAudio, originalLength, actualAudioFrames, decoderState, contextFrameAdjustment,
                          isLastChunk, globalFrameOffset, language, emitTokensAfterGlobalFrame,
                          initialTimeIndexOverride);
}

AsrManager::InferenceResult AsrManager::executeInference(
    const std::vector<float>& paddedAudio, std::optional<int> originalLength, std::optional<int> actualAudioFrames,
    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
    std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
    std::optional<int> initialTimeIndexOverride) {
  PreprocessorInput input = preparePreprocessorInput(paddedAudio, originalLength);
  struct ReturnToCache {
    std::shared_ptr<MLMultiArray> array;
    ~ReturnToCache() { sharedMLArrayCache().returnArray(std::move(array)); }
  } returnToCache{input.audioSignal};

  if (!preprocessorModel_) throw ASRError::notInitialized();
  platform::net::checkCancellation();
  MLDictionaryFeatureProvider source = preprocessorModel_->prediction(input.provider, predictionOptions_);
  if (encoderModel_) {
    MLDictionaryFeatureProvider encoderInput = prepareEncoderInput(*encoderModel_, source, input.provider);
    platform::net::checkCancellation();
    source = encoderModel_->prediction(encoderInput, predictionOptions_);
  }
  auto encoderOutput = extractFeatureValue(source, "encoder", "Invalid encoder output");
  auto encoderLength = extractFeatureValue(source, "encoder_length", "Invalid encoder output length");
  const int encoderSequenceLength = static_cast<int>(encoderLength->value(0));
  const int validFrames = actualAudioFrames.value_or(static_cast<int>(
      ASRConstants::calculateEncoderFrames(originalLength.value_or(static_cast<int>(paddedAudio.size())))));
  TdtHypothesis hypothesis = tdtDecodeWithTimings(encoderOutput, encoderSequenceLength, validFrames, decoderState,
                                                  contextFrameAdjustment, isLastChunk, globalFrameOffset, language,
                                                  emitTokensAfterGlobalFrame, initialTimeIndexOverride);
  return {std::move(hypothesis), encoderSequenceLength};
}

TdtHypothesis AsrManager::tdtDecodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                               int encoderSequenceLength, int actualAudioFrames,
                                               TdtDecoderState& decoderState, int contextFrameAdjustment,
                                               bool isLastChunk, int globalFrameOffset,
                                               std::optional<Language> language,
                                               std::optional<int> emitTokensAfterGlobalFrame,
                                               std::optional<int> initialTimeIndexOverride) {
  if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();
  const AsrModelVersion version = asrModels_->version;
  ASRConfig adapted = config_;
  adapted.tdtConfig.blankId = blankId(version);
  adapted.encoderHiddenSize = encoderHiddenSize(version);

  TdtDecoderV3::Window window;
  window.encoderOutput = encoderOutput;
  window.encoderSequenceLength = encoderSequenceLength;
  window.actualAudioFrames = actualAudioFrames;
  window.contextFrameAdjustment = contextFrameAdjustment;
  window.isLastChunk = isLastChunk;
  window.globalFrameOffset = globalFrameOffset;
  window.emitTokensAfterGlobalFrame = emitTokensAfterGlobalFrame;
  window.initialTimeIndexOverride = initialTimeIndexOverride;
  switch (version) {
    case AsrModelVersion::v3: {
      window.language = language;
      window.vocabulary = &vocabulary_;
      TdtDecoderV3 decoder(adapted);
      return decoder.decodeWithTimings(window, *decoderModel_, *jointModel_, decoderState);
    }
    case AsrModelVersion::tdtJa: {
      if (language) {
        logger_.debug(
            "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
            "Japanese output is always kept.");
      }
      TdtDecoderV3 decoder(adapted);
      return decoder.decodeWithTimings(window, *decoderModel_, *jointModel_, decoderState);
    }
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
      break;
  }
  if (language) {
    logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                  std::string(caseName(version)) + ".");
  }
  TdtDecoderV2 adapter(adapted);
  TdtDecoderV3 decoder(adapter.config());
  return decoder.decodeWithTimings(window, *decoderModel_, *jointModel_, decoderState);
}

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                 std::optional<Language> language, const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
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

ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, const ProgressHandler& progressHandler) {
  if (!isAvailable()) throw ASRError::notInitialized();
  const auto n = static_cast<int64_t>(samples.size());
  if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
  const auto start = std::chrono::steady_clock::now();
  if (n > windowSamples) {
    return transcribeLong(std::make_shared<ArrayAudioSampleSource>(samples), n, language, progressHandler, start);
  }
  auto [aligned, alignedLength] = frameAlignedAudio(samples, true);
  aligned.resize(static_cast<size_t>(windowSamples), 0.0f);
  InferenceResult inference = executeInference(aligned, alignedLength, std::nullopt, decoderState, 0, true, 0, language,
                                               std::nullopt, std::nullopt);
  const TdtHypothesis& hypothesis = inference.hypothesis;
  ASRResult result;
  result.text = convertTokensToText(hypothesis.ySequence);
  result.tokenTimings = createTokenTimings(hypothesis.ySequence, hypothesis.timestamps, hypothesis.tokenConfidences,
                                           hypothesis.tokenDurations);
  result.confidence = calculateConfidence(static_cast<int>(hypothesis.ySequence.size()),
                                          pieceText::isBlank(result.text), hypothesis.tokenConfidences);
  result.duration = static_cast<double>(n) / config_.sampleRate;
  result.processingTime = secondsSince(start);
  return result;
}

ASRResult AsrManager::transcribeLong(const std::shared_ptr<const AudioSampleSource>& source, int64_t sampleCount,
                                     std::optional<Language> language, const ProgressHandler& progressHandler,
                                     std::chrono::steady_clock::time_point start) {
  ChunkProcessor processor(source, sampleCount);
  // Each transcription reports to the open session and to its own handler.
  auto progress = [this, &progressHandler](double value) {
    progressEmitter_.report(value);
    if (progressHandler) progressHandler(std::clamp(value, 0.0, 1.0));
  };
  return processor.process(*this, start, progress, language);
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
    const double estimate = std::ceil(static_cast<double>(config_.sampleRate) / file.processingFormat().sampleRate *
                                      static_cast<double>(file.length()));
    if (estimate > static_cast<double>(config_.streamingThreshold)) {
      return transcribeDiskBacked(url, decoderState, language, progressHandler);
    }
  }
  std::vector<float> samples = audioConverter_.resampleAudioFile(url);
  return transcribe(samples, decoderState, language, progressHandler);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState&,
                                           std::optional<Language> language, const ProgressHandler& progressHandler) {
  std::lock_guard lock(mutex_);
  if (!isAvailable()) throw ASRError::notInitialized();
  const auto start = std::chrono::steady_clock::now();
  auto made = AudioSourceFactory().makeDiskBackedSource(url, config_.sampleRate);
  auto source = std::make_shared<DiskBackedAudioSampleSource>(made.source);
  const int64_t n = source->sampleCount();
  if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) {
    source->cleanup();
    throw ASRError::invalidAudioData();
  }
  const bool chunked = n > windowSamples;
  if (chunked) progressEmitter_.ensureSession();
  try {
    ASRResult result = transcribeLong(source, n, language, progressHandler, start);
    source->cleanup();
    if (chunked) progressEmitter_.finishSession();
    return result;
  } catch (...) {
    source->cleanup();
    if (chunked) progressEmitter_.failSession(std::current_exception());
    throw;
  }
}

}  // namespace corvane
