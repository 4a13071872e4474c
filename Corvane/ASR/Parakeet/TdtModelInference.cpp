/*
 * Runs the two model calls of greedy transducer decoding and moves data between them through
 * preallocated arrays. A token and the recurrent state go into runDecoder, whose raw projection
 * normalizeDecoderProjection lays out as the joint model's decoder step. runJointPrepared then
 * adds one encoder frame and returns a token with a duration class, which mapDurationBin turns
 * into frames. An instance remembers which output arrays its options are bound to, so repeated
 * calls with the same arrays skip the rebinding. The decoder step must be filled before a joint
 * call, because that call writes the encoder step alone.
 */
#include "Corvane/ASR/Parakeet/TdtModelInference.hpp"

#include <cblas.h>

#include <utility>

#include "Corvane/ASR/Parakeet/ASRConstants.hpp"
#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"
#include "Corvane/Shared/StringUtils.hpp"

namespace corvane {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Serves both as the size that identifies the hidden axis of a projection and as the number of
// values copied. It is int64_t to compare directly with shape entries.
constexpr int64_t decoderWidth = ASRConstants::decoderHiddenSize;

// Turns an absent output into an error that names it, so callers can dereference the returned
// pointer without a check of their own.
std::shared_ptr<MLMultiArray> outputArray(const MLDictionaryFeatureProvider& result, const char* name) {
  auto array = result.multiArray(name);
  if (!array) throw ASRError::processingFailed(std::string("Joint decision output missing ") + name);
  return array;
}

// A whole output as values of T; nothing when the output is absent. `typeName` is
// how error messages name the expected type.
template <typename T, typename Element>
std::optional<std::vector<T>> extractArray(const MLDictionaryFeatureProvider& result, const char* key,
                                           MLMultiArrayDataType dataType, const char* typeName) {
  // Absence and a wrong type are treated differently: an absent output is a normal answer that the
  // caller judges, while a present output of another element type throws, since its memory cannot
  // be read as Element.
  auto array = result.multiArray(key);
  if (!array) return std::nullopt;
  if (array->dataType() != dataType) {
    throw ASRError::processingFailed(std::string("Expected ") + typeName + " for " + key + ", got " +
                                     std::to_string(platform::ml::rawValue(array->dataType())));
  }
  const Element* data = array->data<Element>();
  std::vector<T> values;
  values.reserve(static_cast<size_t>(array->count()));
  // Goes through storageOffset instead of reading data[i], so the values come out in logical order
  // even when the array's strides leave gaps between elements.
  for (int64_t i = 0; i < array->count(); ++i) values.push_back(static_cast<T>(data[array->storageOffset(i)]));
  return values;
}

std::optional<std::vector<int>> extractInt32Array(const MLDictionaryFeatureProvider& result, const char* key) {
  return extractArray<int, int32_t>(result, key, MLMultiArrayDataType::int32, "Int32");
}

std::optional<std::vector<float>> extractFloat32Array(const MLDictionaryFeatureProvider& result, const char* key) {
  return extractArray<float, float>(result, key, MLMultiArrayDataType::float32, "Float32");
}

// Formats a shape for error messages: {1, 640, 1} becomes "1x640x1", and an empty shape gives an
// empty string.
std::string joinedWithX(const std::vector<int64_t>& shape) {
  std::string text;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += "x";
    text += std::to_string(shape[i]);
  }
  return text;
}

}  // namespace

// The joint model's duration output is a position in durationBins, not a frame count. With bins
// {0, 2, 4}, class 2 means 4 frames and class 3 throws. The range is tested while the index is
// still signed, so a negative class is caught before the cast to size_t.
int TdtDurationMapping::mapDurationBin(int index, const std::vector<int>& durationBins) {
  if (index < 0 || index >= static_cast<int>(durationBins.size())) {
    throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(index));
  }
  return durationBins[static_cast<size_t>(index)];
}

// Holds the two step arrays by shared pointer for its whole life. Writing new values into these
// arrays is how the next joint call gets its input; the provider itself is not rebuilt.
ReusableJointInputProvider::ReusableJointInputProvider(std::shared_ptr<MLMultiArray> encoderStep,
                                                       std::shared_ptr<MLMultiArray> decoderStep)
    : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}

std::vector<std::string> ReusableJointInputProvider::featureNames() const { return {"encoder_step", "decoder_step"}; }

// These names must stay equal to the ones featureNames lists. Any other name yields nothing
// instead of an error.
std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(std::string_view featureName) const {
  if (featureName == "encoder_step") return MLFeatureValue(encoderStep);
  if (featureName == "decoder_step") return MLFeatureValue(decoderStep);
  return std::nullopt;
}

// The decoder is fed one token per step, so the length is set to 1 here once and runDecoder leaves
// it alone. The targets value has to be written before each prediction, which runDecoder does.
TdtModelInference::DecoderInputs TdtModelInference::makeDecoderInputs() {
  DecoderInputs inputs{std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1}, MLMultiArrayDataType::int32),
                       std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, MLMultiArrayDataType::int32)};
  inputs.targetLength->data<int32_t>()[0] = 1;
  return inputs;
}

// One element per output, with integer types for the token and duration class and a float for the
// probability. runJointPrepared rejects outputs that hold any other number of elements.
TdtModelInference::JointBackings TdtModelInference::makeJointBackings() {
  return {std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::int32),
          std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::float32),
          std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, 1}, MLMultiArrayDataType::int32)};
}

// Advances the recurrent state by one token. The state arrays are both the inputs and the output
// backings, so the previous state is not kept; a caller that needs it must copy it before the
// call. The state update comes before the projection check, so a missing "decoder" output is
// reported after the state has been updated.
std::shared_ptr<MLMultiArray> TdtModelInference::runDecoder(const platform::ml::MLModel& decoderModel, int token,
                                                            TdtDecoderState& state, const DecoderInputs& inputs) {
  inputs.targets->data<int32_t>()[0] = token;
  MLDictionaryFeatureProvider provider{{"targets", inputs.targets},
                                       {"target_length", inputs.targetLength},
                                       {"h_in", state.hiddenState},
                                       {"c_in", state.cellState}};
  // Binds again when either state array is a different object from last time, for example when
  // another TdtDecoderState is passed; otherwise outputs would still be directed to the old
  // arrays. Since predictionOptions is copied only here, a later change to it has no effect on
  // decoder calls until the next rebinding.
  if (boundHidden_ != state.hiddenState.get() || boundCell_ != state.cellState.get()) {
    decoderOptions_ = predictionOptions;
    decoderOptions_.outputBackings = {{"h_out", state.hiddenState}, {"c_out", state.cellState}};
    boundHidden_ = state.hiddenState.get();
    boundCell_ = state.cellState.get();
  }
  MLDictionaryFeatureProvider result = decoderModel.prediction(provider, decoderOptions_);
  state.update(result);
  auto projection = result.multiArray("decoder");
  if (!projection) throw ASRError::processingFailed("Invalid decoder output");
  return projection;
}

// encoderDestPtr and encoderDestStride must describe the memory of inputProvider's encoder step.
// If they pointed elsewhere, the model would run on whatever frame that array held before.
TdtJointDecision TdtModelInference::runJointPrepared(const EncoderFrameView& encoderFrames, int64_t timeIndex,
                                                     const platform::ml::MLModel& model, float* encoderDestPtr,
                                                     int64_t encoderDestStride,
                                                     const ReusableJointInputProvider& inputProvider,
                                                     const JointBackings& backings, bool needsTopK) {
  encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);
  // The token id array stands for all three backings, so a caller that replaces one must replace
  // them as a set, as makeJointBackings does.
  if (boundTokenId_ != backings.tokenId.get()) {
    jointOptions_ = predictionOptions;
    jointOptions_.outputBackings = {
        {"token_id", backings.tokenId}, {"token_prob", backings.tokenProb}, {"duration", backings.duration}};
    boundTokenId_ = backings.tokenId.get();
  }
  MLDictionaryFeatureProvider result = model.prediction(inputProvider, jointOptions_);
  auto tokenId = outputArray(result, "token_id");
  auto tokenProb = outputArray(result, "token_prob");
  auto duration = outputArray(result, "duration");
  if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  }
  TdtJointDecision decision;
  decision.token = static_cast<int>(tokenId->value(0));
  decision.probability = static_cast<float>(tokenProb->value(0));
  decision.durationBin = static_cast<int>(duration->value(0));
  // Top-K lists are optional even when requested: if the model delivers neither, both fields stay
  // empty and no error is raised. One without the other, or lists of different lengths, throws,
  // because entry i of the ids belongs to entry i of the logits.
  if (needsTopK) {
    auto ids = extractInt32Array(result, "top_k_ids");
    auto logits = extractFloat32Array(result, "top_k_logits");
    if (ids.has_value() != logits.has_value()) {
      throw ASRError::processingFailed(
          "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    }
    if (ids && ids->size() != logits->size()) {
      throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) + " vs " +
                                       std::to_string(logits->size()));
    }
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
  }
  return decision;
}

// Finds the hidden axis by its size, then copies that axis with strides so both accepted layouts
// end up the same. Passing the joint's decoder step as `into` updates the model input in place.
std::shared_ptr<MLMultiArray> TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                                                            std::shared_ptr<MLMultiArray> into) {
  const auto& shape = projection.shape();
  if (shape.size() != 3) {
    throw ASRError::processingFailed("Invalid decoder projection rank: " + StringUtils::shapeDescription(shape));
  }
  if (shape[0] != 1)
    throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
  if (projection.dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                     std::string(platform::ml::toString(projection.dataType())));
  }
  int hiddenAxis;
  int timeAxis;
  // [1, 1, 640] selects axis 2 and [1, 640, 1] selects axis 1. [1, 640, 640] also selects axis 2,
  // but is then refused because its time axis is 640 instead of 1.
  if (shape[2] == decoderWidth) {
    hiddenAxis = 2;
    timeAxis = 1;
  } else if (shape[1] == decoderWidth) {
    hiddenAxis = 1;
    timeAxis = 2;
  } else {
    throw ASRError::processingFailed("Decoder projection hidden size mismatch: " +
                                     StringUtils::shapeDescription(shape));
  }
  if (shape[static_cast<size_t>(timeAxis)] != 1) {
    throw ASRError::processingFailed("Decoder projection time axis must be 1: " + StringUtils::shapeDescription(shape));
  }
  if (into) {
    if (into->dataType() != MLMultiArrayDataType::float32 ||
        into->shape() != std::vector<int64_t>{1, decoderWidth, 1}) {
      throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + joinedWithX(into->shape()));
    }
  } else {
    into = ANEMemoryUtils::createAlignedArray({1, decoderWidth, 1}, MLMultiArrayDataType::float32, true);
  }
  // Batch and time are both 1 here, so value i lies i strides from the start of each array. With a
  // destination stride of 16, value 3 lands at element 48. The strides are range-checked because
  // they are narrowed to int for the BLAS call.
  const int64_t sourceStride = projection.strides()[static_cast<size_t>(hiddenAxis)];
  const int64_t destinationStride = into->strides()[1];
  if (!std::in_range<int>(destinationStride))
    throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
  if (!std::in_range<int>(sourceStride))
    throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
  cblas_scopy(static_cast<int>(decoderWidth), static_cast<const float*>(projection.dataPointer()),
              static_cast<int>(sourceStride), into->data<float>(), static_cast<int>(destinationStride));
  return into;
}

}  // namespace corvane
