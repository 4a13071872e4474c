/*
 * Describes which files a chunk size's bundle has and which tensors go into and come out of each
 * model. bundlePlan assembles the list from small contract builders; no model is loaded or run
 * here. The chunk size picks the repository and the encoder's mel and pre-encode shapes, while the
 * other contracts stay the same. Pieces shared between the separate decoder and joint and the
 * fused model keep both decode routes describing the same tensors.
 */
#include "Corvane/ASR/Parakeet/Streaming/EouModels.hpp"

#include "Corvane/ASR/Parakeet/Streaming/EouModelNames.hpp"
#include "Corvane/ASR/Parakeet/Streaming/RnntDecoder.hpp"

namespace corvane {

namespace {

using tensor_types::float32;
using tensor_types::int32;
constexpr int64_t melBands = 128;

// Turns plain sizes into a TensorShape, whose entries can also be names such as "features" where
// the size is not fixed here.
TensorShape shapeOf(const std::vector<int64_t>& sizes) { return {sizes.begin(), sizes.end()}; }

// The cache-aware encoder: the chunk's mel frames and the four caches it carries.
ModelContract encoderContract(StreamingChunkSize chunkSize) {
  // One shape serves both pre_cache and new_pre_cache, so the output of one chunk fits the next
  // chunk's input; the channel and time caches are paired the same way.
  const TensorShape preCache{1, melBands, chunkSize.preCacheSize()};
  const TensorShape channelCache = shapeOf(EouModels::channelCacheShape),
                    timeCache = shapeOf(EouModels::timeCacheShape);
  return {.inputs = {tensorContract("audio_signal", float32, "the chunk's log-mel frames",
                                    {{1, melBands, chunkSize.melFrames()}}),
                     tensorContract("audio_length", int32, "valid mel frames of the chunk", {{1}}),
                     tensorContract("pre_cache", float32, "pre-encode cache of mel frames", {preCache}),
                     tensorContract("cache_last_channel", float32, "channel cache", {channelCache}),
                     tensorContract("cache_last_time", float32, "time cache", {timeCache}),
                     tensorContract("cache_last_channel_len", int32, "channel cache length", {{1}})},
          .outputs = {
              tensorContract("encoded_output", float32, "encoder frames; the chunk's first valid ones are decoded",
                             {{1, "features", "frames"}}),
              whenPresent(tensorContract("new_pre_cache", float32, "the next chunk's pre-encode cache", {preCache})),
              whenPresent(
                  tensorContract("new_cache_last_channel", float32, "the next chunk's channel cache", {channelCache})),
              whenPresent(tensorContract("new_cache_last_time", float32, "the next chunk's time cache", {timeCache})),
              whenPresent(tensorContract("new_cache_last_channel_len", int32, "the next chunk's channel cache length",
                                         {{1}}))}};
}

// The sizes come from RnntDecoder, so the contract follows the decoder's state if its layers or
// width change.
TensorContract lstmState(const char* name, const char* meaning) {
  return tensorContract(name, float32, meaning, {{RnntDecoder::layers, 1, RnntDecoder::hiddenSize}});
}

// The last token and the prediction network's state, as every step feeds them.
std::vector<TensorContract> predictionInputs() {
  return {tensorContract("targets", int32, "the last token (the blank at the start)", {{1, 1}}),
          lstmState("h_in", "LSTM hidden state"), lstmState("c_in", "LSTM cell state")};
}

// Shared by the joint and the fused model. Its feature axis has the same name as in
// encoded_output, and the last axis is 1 because a step takes one frame.
const TensorContract& encoderStep() {
  static const TensorContract tensor =
      tensorContract("encoder_step", float32, "one frame of `encoded_output`", {{1, "features", 1}});
  return tensor;
}

const TensorContract& tokenId() {
  static const TensorContract tensor = tensorContract("token_id", int32, "the chosen token (first element)");
  return tensor;
}

ModelContract eouDecoderContract() {
  ModelContract contract{
      .inputs = predictionInputs(),
      .outputs = {tensorContract("decoder", float32, "the prediction; its last step goes to the joint",
                                 {{1, "width", "steps"}}),
                  lstmState("h_out", "next hidden state"), lstmState("c_out", "next cell state")}};
  // Goes in at index 1, giving targets, target_length, h_in, c_in. It is added here and not in
  // predictionInputs because the fused model does not take it.
  contract.inputs.insert(contract.inputs.begin() + 1, tensorContract("target_length", int32, "1", {{1}}));
  return contract;
}

ModelContract eouJointContract() {
  return {
      .inputs = {encoderStep(), tensorContract("decoder_step", float32, "the decoder's prediction", {{1, "width", 1}})},
      .outputs = {tokenId()}};
}

// The prediction and joint networks in one model.
ModelContract fusedContract() {
  // There is no decoder output and no decoder_step input: the prediction stays inside the model,
  // which hands out the token and the next state.
  ModelContract contract{
      .inputs = predictionInputs(),
      .outputs = {tokenId(), lstmState("h_out", "next hidden state"), lstmState("c_out", "next cell state")}};
  contract.inputs.push_back(encoderStep());
  return contract;
}

}  // namespace

ModelBundlePlan EouModels::bundlePlan(StreamingChunkSize chunkSize, platform::ml::MLComputeUnits computeUnits) {
  namespace names = ModelNames::ParakeetEOU;
  ModelBundlePlan plan{chunkSize.repo()};
  plan.logCategory = "StreamingEOU";
  // The fused decoder is marked optional, so a repository without it still fits the plan. The
  // vocabulary is no model and gets neither compute units nor a contract.
  plan.files = {
      {.role = "Encoder",
       .path = names::encoderFile,
       .computeUnits = computeUnits,
       .contract = encoderContract(chunkSize)},
      {.role = "Decoder", .path = names::decoderFile, .computeUnits = computeUnits, .contract = eouDecoderContract()},
      {.role = "Joint", .path = names::jointFile, .computeUnits = computeUnits, .contract = eouJointContract()},
      {.role = "Fused decoder",
       .path = names::fusedFile,
       .need = BundleFile::Need::optional,
       .computeUnits = computeUnits,
       .contract = fusedContract()},
      {.role = "Vocabulary", .path = names::vocab, .kind = BundleFile::Kind::vocabulary}};
  return plan;
}

}  // namespace corvane
