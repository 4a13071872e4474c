/*
 * Presents one model call's tensors by name and says where its results go. loadInputs copies mel
 * features and mask into fixed arrays, while the recurrent state arrays are handed over directly.
 * Those same arrays are registered as output backings, so a prediction that uses the backings
 * leaves its new state where the next call reads it.
 */
#include "Corvane/Diarizer/LS-EEND/LSEENDInput.hpp"

#include <algorithm>
#include <utility>

#include "Corvane/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Corvane/Shared/ANEMemoryUtils.hpp"

namespace corvane {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {
// Sizes must match exactly; a mismatch throws before anything is written to this array.
void copyInto(std::span<const float> values, MLMultiArray& array) {
  if (static_cast<std::int64_t>(values.size()) != array.count())
    throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                        " expected=" + std::to_string(array.count()));
  std::copy(values.begin(), values.end(), array.data<float>());
}
}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState::zero(metadata)),
      melFeatures_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, metadata.melFrames(), metadata.nMels},
                                                  MLMultiArrayDataType::float32)),
      decoderMask_(
          std::make_shared<MLMultiArray>(std::vector<std::int64_t>{metadata.chunkSize}, MLMultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false)) {
  refreshOutputBackings();
}

void LSEENDInput::setState(LSEENDState state) {
  state_ = std::move(state);
  // The options still refer to the replaced arrays until this runs, and new state would go there
  // while featureValue reads the new ones.
  refreshOutputBackings();
}

// Each state output is its input's name with _new added, and both refer to one array. Only probs
// has an array of its own.
void LSEENDInput::refreshOutputBackings() {
  predictionOptions_.outputBackings = {{"probs", outputProbs_},
                                       {"enc_kv_new", state_.encRetKv},
                                       {"enc_scale_new", state_.encRetScale},
                                       {"enc_conv_cache_new", state_.encConvCache},
                                       {"cnn_window_new", state_.cnnWindow},
                                       {"dec_kv_new", state_.decRetKv},
                                       {"dec_scale_new", state_.decRetScale}};
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmup) {
  copyInto(decoderMask, *decoderMask_);
  copyInto(melFeatures, *melFeatures_);
  // Without an explicit count, the zeros in the mask are the warm-up frames: 0 0 0 0 1 gives 4.
  warmupFrames = warmup.value_or(std::count(decoderMask.begin(), decoderMask.end(), 0.0f));
}

// These names must match the ones featureValue answers to.
std::vector<std::string> LSEENDInput::featureNames() const {
  return {"features", "valid_mask", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale"};
}

// Reads state_ at each call, so arrays replaced by setState are seen at once. An unknown name
// gives nothing instead of throwing.
std::optional<MLFeatureValue> LSEENDInput::featureValue(std::string_view name) const {
  if (name == "features") return MLFeatureValue(melFeatures_);
  if (name == "valid_mask") return MLFeatureValue(decoderMask_);
  if (name == "enc_kv") return MLFeatureValue(state_.encRetKv);
  if (name == "enc_scale") return MLFeatureValue(state_.encRetScale);
  if (name == "enc_conv_cache") return MLFeatureValue(state_.encConvCache);
  if (name == "cnn_window") return MLFeatureValue(state_.cnnWindow);
  if (name == "dec_kv") return MLFeatureValue(state_.decRetKv);
  if (name == "dec_scale") return MLFeatureValue(state_.decRetScale);
  return std::nullopt;
}

}  // namespace corvane
