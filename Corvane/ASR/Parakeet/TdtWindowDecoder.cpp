/*
 * Takes one window of padded audio through the preprocessor, the separate encoder if there is one,
 * and the transducer decoder, then builds results from token lists. decode passes each model's
 * output to the next, and tdtDecodeWithTimings picks the decoder settings for the loaded model
 * version. The recurrent state belongs to the caller and is handed through by reference, so
 * consecutive windows can continue from it. The audio array is borrowed from a shared cache and
 * goes back on success and on error alike.
 */
#include "Corvane/ASR/Parakeet/TdtWindowDecoder.hpp"

#include <algorithm>
#include <cstring>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/TdtTranscript.hpp"
#include "Corvane/Shared/MLArrayCache.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Sorting gives the error message the same text whatever order the provider lists its names in.
std::string sortedNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + names[i];
  return text;
}

// Hands the preprocessor's audio array back to the shared cache on every way out.
struct ReturnToCache {
  std::shared_ptr<MLMultiArray> array;
  ~ReturnToCache() { sharedMLArrayCache().returnArray(std::move(array)); }
};

}  // namespace

// decoderConfig_ reads the members, not the parameters, which have been moved from by then.
// Members are initialised in declaration order, so models_ and config_ must stay declared before
// decoderConfig_.
TdtWindowDecoder::TdtWindowDecoder(AsrModels models, ASRConfig config)
    : models_(std::move(models)),
      config_(std::move(config)),
      decoderConfig_(config_.withDecoderShape(blankId(models_.version), encoderHiddenSize(models_.version))) {}

// The decoder, joint and preprocessor models are required in every case; the encoder is required
// only when the models use a split frontend.
bool TdtWindowDecoder::isComplete() const {
  if (!models_.decoder || !models_.joint || !models_.preprocessor) return false;
  return !models_.usesSplitFrontend() || models_.encoder != nullptr;
}

std::shared_ptr<MLMultiArray> TdtWindowDecoder::createScalarArray(int value, std::vector<int64_t> shape,
                                                                  MLMultiArrayDataType dataType) {
  auto array = std::make_shared<MLMultiArray>(std::move(shape), dataType);
  array->setValue(0, value);
  return array;
}

std::shared_ptr<MLMultiArray> TdtWindowDecoder::extractFeatureValue(const platform::ml::MLFeatureProvider& from,
                                                                    std::string_view key,
                                                                    const std::string& errorMessage) {
  auto value = from.featureValue(key);
  // A missing feature and a feature that is not an array give the same error, so the caller's
  // message has to fit both.
  if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(errorMessage);
  return value->multiArrayValue();
}

// The array has the padded size while the length input carries the real sample count. For 240000
// padded samples with an actualLength of 100000, audio_signal is [1, 240000] and audio_length is
// 100000. Without an actualLength, all samples count as real.
TdtWindowDecoder::PreprocessorInput TdtWindowDecoder::preparePreprocessorInput(std::span<const float> samples,
                                                                               std::optional<int> actualLength) const {
  const auto n = static_cast<int64_t>(samples.size());
  auto audio = sharedMLArrayCache().getArray({1, n}, MLMultiArrayDataType::float32);
  try {
    std::memcpy(audio->data<float>(), samples.data(), samples.size() * sizeof(float));
    auto length = createScalarArray(actualLength.value_or(static_cast<int>(n)), {1}, MLMultiArrayDataType::int32);
    return {audio, MLDictionaryFeatureProvider{{"audio_signal", audio}, {"audio_length", length}}};
  } catch (...) {
    // decode sets up its ReturnToCache guard only after this function has returned, so a failure
    // in here must give the array back itself.
    sharedMLArrayCache().returnArray(audio);
    throw;
  }
}

// Collects the encoder's inputs by the names its model description lists. The preprocessor's
// output has precedence and the original input fills the gaps: an encoder that asks for
// audio_length gets the original one if the preprocessor does not deliver its own.
MLDictionaryFeatureProvider TdtWindowDecoder::prepareEncoderInput(
    const platform::ml::MLModel& encoder, const MLDictionaryFeatureProvider& preprocessorOutput,
    const MLDictionaryFeatureProvider& originalInput) const {
  const auto& inputNames = encoder.modelDescription().inputNames;
  bool complete = std::all_of(inputNames.begin(), inputNames.end(), [&](const std::string& name) {
    return preprocessorOutput.featureValue(name).has_value();
  });
  // When no name is missing, the output is passed on whole, including features the encoder does
  // not list.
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

// Decodes one window and advances decoderState. Cancellation is checked before each of the two
// frontend predictions, so a cancelled task does not start the next one.
TdtWindowDecoder::Result TdtWindowDecoder::decode(const Request& request, TdtDecoderState& decoderState) const {
  PreprocessorInput input = preparePreprocessorInput(request.paddedAudio, request.originalLength);
  // Placed directly after the array is obtained, so the exits below, including the notInitialized
  // and cancellation errors, return it to the cache.
  const ReturnToCache returnToCache{input.audioSignal};

  if (!models_.preprocessor) throw ASRError::notInitialized();
  platform::net::checkCancellation();
  MLDictionaryFeatureProvider source = models_.preprocessor->prediction(input.provider, predictionOptions_);
  // Without a separate encoder, source remains the preprocessor's output, which must then contain
  // "encoder" and "encoder_length" itself.
  if (models_.encoder) {
    MLDictionaryFeatureProvider encoderInput = prepareEncoderInput(*models_.encoder, source, input.provider);
    platform::net::checkCancellation();
    source = models_.encoder->prediction(encoderInput, predictionOptions_);
  }
  auto encoderOutput = extractFeatureValue(source, "encoder", "Invalid encoder output");
  auto encoderLength = extractFeatureValue(source, "encoder_length", "Invalid encoder output length");
  const int encoderSequenceLength = static_cast<int>(encoderLength->value(0));
  // An explicit frame count wins; otherwise it is computed from the original length, and from the
  // padded length as a last resort. In that last case padding is counted as audio.
  const int validFrames = request.actualAudioFrames.value_or(static_cast<int>(ASRConstants::calculateEncoderFrames(
      request.originalLength.value_or(static_cast<int>(request.paddedAudio.size())))));
  TdtHypothesis hypothesis =
      tdtDecodeWithTimings(encoderOutput, encoderSequenceLength, validFrames, request, decoderState);
  return {std::move(hypothesis), encoderSequenceLength};
}

// Each call creates its own decoder, so output bindings start fresh for every window and the
// recurrent state carries over through decoderState alone.
TdtHypothesis TdtWindowDecoder::tdtDecodeWithTimings(const std::shared_ptr<MLMultiArray>& encoderOutput,
                                                     int encoderSequenceLength, int actualAudioFrames,
                                                     const Request& request, TdtDecoderState& decoderState) const {
  if (!models_.decoder || !models_.joint) throw ASRError::notInitialized();
  const AsrModelVersion version = models_.version;
  TdtDecoderV3::Window window;
  window.encoderOutput = encoderOutput;
  window.encoderSequenceLength = encoderSequenceLength;
  window.actualAudioFrames = actualAudioFrames;
  window.contextFrameAdjustment = request.contextFrameAdjustment;
  window.isLastChunk = request.isLastChunk;
  window.globalFrameOffset = request.globalFrameOffset;
  window.emitTokensAfterGlobalFrame = request.emitTokensAfterGlobalFrame;
  window.initialTimeIndexOverride = request.initialTimeIndexOverride;
  switch (version) {
    case AsrModelVersion::v3: {
      window.language = request.language;
      // The window borrows the vocabulary by pointer. It stays valid because models_ belongs to
      // this object and the decoder is gone when the call returns.
      window.vocabulary = &models_.vocabulary;
      TdtDecoderV3 decoder(decoderConfig_);
      return decoder.decodeWithTimings(window, *models_.decoder, *models_.joint, decoderState);
    }
    case AsrModelVersion::tdtJa: {
      if (request.language) {
        logger_.debug(
            "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
            "Japanese output is always kept.");
      }
      // window.language and window.vocabulary are left unset here, so the hint has no influence on
      // the decoding.
      TdtDecoderV3 decoder(decoderConfig_);
      return decoder.decodeWithTimings(window, *models_.decoder, *models_.joint, decoderState);
    }
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
      // Both versions leave the switch for the shared code below, which likewise logs the hint
      // without putting it in the window.
      break;
  }
  if (request.language) {
    logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                  std::string(caseName(version)) + ".");
  }
  // The adapter contributes only its configuration; the decoding itself is done by TdtDecoderV3.
  TdtDecoderV2 adapter(decoderConfig_);
  TdtDecoderV3 decoder(adapter.config());
  return decoder.decodeWithTimings(window, *models_.decoder, *models_.joint, decoderState);
}

// The four token spans must be parallel. If the frames or confidences differ in length from the
// ids, the text is still built but the timings come back empty.
ASRResult TdtWindowDecoder::makeResult(std::span<const int> tokenIds, std::span<const int> timestamps,
                                       std::span<const float> confidences, std::span<const int> durations,
                                       int64_t sampleCount, Clock::time_point start) const {
  ASRResult result;
  // Measured first, so the time spent building text and timings is not included.
  result.processingTime = std::chrono::duration<double>(Clock::now() - start).count();
  result.text = TdtTranscript::convertTokensToText(models_.vocabulary, tokenIds);
  result.tokenTimings =
      TdtTranscript::createTokenTimings(models_.vocabulary, tokenIds, timestamps, confidences, durations, logger_);
  // Needs result.text to be set already: blank text gets the minimum confidence whatever the token
  // confidences say.
  result.confidence = TdtTranscript::calculateConfidence(static_cast<int>(tokenIds.size()),
                                                         pieceText::isBlank(result.text), confidences, logger_);
  // The cast keeps the fraction: 40000 samples at a rate of 16000 give 2.5 seconds.
  result.duration = static_cast<double>(sampleCount) / config_.sampleRate;
  return result;
}

}  // namespace corvane
