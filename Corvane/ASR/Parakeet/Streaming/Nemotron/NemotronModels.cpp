#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModels.hpp"

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModelNames.hpp"

namespace corvane {

namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArrayDataType;
constexpr MLMultiArrayDataType float32 = MLMultiArrayDataType::float32;
constexpr MLMultiArrayDataType int32 = MLMultiArrayDataType::int32;

TensorShape shapeOf(const std::vector<int64_t>& sizes) { return {sizes.begin(), sizes.end()}; }

// An output the code reads only when the model has it.
TensorContract whenPresent(TensorContract tensor) {
  tensor.optional = true;
  return tensor;
}

// The cache-aware encoder: the carried mel frames and this chunk's, and the three caches.
ModelContract encoderContract(const NemotronStreamingConfig& config) {
  const TensorShape channelCache = shapeOf(config.cacheChannelShape), timeCache = shapeOf(config.cacheTimeShape);
  return {
      .inputs = {tensorContract("mel", float32, "log-mel frames: the previous chunk's last ones, then this chunk's",
                                {{1, config.melFeatures, config.totalMelFrames}}),
                 tensorContract("mel_length", int32, "mel frames of the input", {{1}}),
                 tensorContract("cache_channel", float32, "channel cache", {channelCache}),
                 tensorContract("cache_time", float32, "time cache", {timeCache}),
                 tensorContract("cache_len", int32, "cache length (1 at the start of a stream)", {{1}})},
      .outputs = {
          tensorContract("encoded", float32, "encoder frames of 80 ms", {{1, "channels", "frames"}}),
          whenPresent(tensorContract("cache_channel_out", float32, "the next chunk's channel cache", {channelCache})),
          whenPresent(tensorContract("cache_time_out", float32, "the next chunk's time cache", {timeCache})),
          whenPresent(tensorContract("cache_len_out", int32, "the next chunk's cache length", {{1}}))}};
}

// The prediction network's inputs: the last token and the LSTM state.
std::vector<TensorContract> predictionInputs(const TensorShape& state) {
  return {tensorContract("token", int32, "the last token (the blank at the start)", {{1, 1}}),
          tensorContract("token_length", int32, "1", {{1}}),
          tensorContract("h_in", float32, "LSTM hidden state", {state}),
          tensorContract("c_in", float32, "LSTM cell state", {state})};
}

std::vector<TensorContract> nextState(const TensorShape& state) {
  return {tensorContract("h_out", float32, "next hidden state", {state}),
          tensorContract("c_out", float32, "next cell state", {state})};
}

const TensorContract& logits() {
  static const TensorContract tensor =
      tensorContract("logits", float32, "scores of every token, blank included; the first maximum is read");
  return tensor;
}

const TensorContract& encoderFrame() {
  static const TensorContract tensor =
      tensorContract("encoder", float32, "one frame of `encoded`", {{1, "channels", 1}});
  return tensor;
}

ModelContract decoderContract(const TensorShape& state) {
  ModelContract contract{.inputs = predictionInputs(state),
                         .outputs = {tensorContract("decoder_out", float32,
                                                    "the prediction; position 0 of the last axis goes to the joint",
                                                    {{1, "width", "steps"}})}};
  for (TensorContract& tensor : nextState(state)) contract.outputs.push_back(std::move(tensor));
  return contract;
}

ModelContract jointContract() {
  return {.inputs = {encoderFrame(), tensorContract("decoder", float32, "the decoder's prediction", {{1, "width", 1}})},
          .outputs = {logits()}};
}

// The prediction and joint networks in one model.
ModelContract fusedContract(const TensorShape& state) {
  ModelContract contract{.inputs = predictionInputs(state), .outputs = {logits()}};
  contract.inputs.push_back(encoderFrame());
  for (TensorContract& tensor : nextState(state)) contract.outputs.push_back(std::move(tensor));
  return contract;
}

}  // namespace

ModelBundlePlan NemotronModels::streamingPlan(NemotronChunkSize chunkSize, MLComputeUnits computeUnits,
                                              const NemotronStreamingConfig& config) {
  namespace names = ModelNames::NemotronStreaming;
  const TensorShape state{config.decoderLayers, 1, config.decoderHidden};
  ModelBundlePlan plan{chunkSize.repo()};
  plan.logCategory = "NemotronStreaming";
  plan.files = {
      {.role = "Encoder",
       .path = names::encoderInt8File,
       .computeUnits = computeUnits,
       .contract = encoderContract(config)},
      {.role = "Decoder", .path = names::decoderFile, .computeUnits = computeUnits, .contract = decoderContract(state)},
      {.role = "Joint", .path = names::jointFile, .computeUnits = computeUnits, .contract = jointContract()},
      {.role = "Fused decoder",
       .path = names::decoderJointFile,
       .need = BundleFile::Need::optional,
       .computeUnits = computeUnits,
       .contract = fusedContract(state)},
      {.role = "Tokenizer", .path = names::tokenizer, .kind = BundleFile::Kind::vocabulary}};
  return plan;
}

}  // namespace corvane
