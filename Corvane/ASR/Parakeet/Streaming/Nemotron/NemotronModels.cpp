/*
 * Builds the file lists and tensor contracts of the two Nemotron engines. Each plan first reduces
 * its config to a Geometry, then hands the sizes to contract builders and places the results in
 * the plan's files by role. The multilingual encoder's contract starts as the English one and is
 * extended, and the decode models of both plans are put together from shared pieces. Nothing is
 * opened here, so the config must already describe the variant that the plan is for.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModels.hpp"

#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModelNames.hpp"

namespace corvane {

namespace {

using platform::ml::MLComputeUnits;
using tensor_types::float32;
using tensor_types::int32;

// The sizes of a variant that the engines build their inputs in.
struct Geometry {
  int64_t melFeatures;
  // Carried frames and new ones together: the length of the encoder's whole mel input, not of one
  // chunk.
  int64_t totalMelFrames;
  TensorShape channelCache;
  TensorShape timeCache;
  TensorShape lstmState;

  // Takes either engine's config, as both have these field names; the shapes are copied, so the
  // Geometry does not depend on the config's lifetime.
  template <class Config>
  static Geometry of(const Config& config) {
    // The order must match the fields above. The first two are both int64_t, so swapping them
    // would compile and turn the mel input's axes round.
    return {config.melFeatures,
            config.totalMelFrames,
            {config.cacheChannelShape.begin(), config.cacheChannelShape.end()},
            {config.cacheTimeShape.begin(), config.cacheTimeShape.end()},
            {config.decoderLayers, 1, config.decoderHidden}};
  }
};

// The cache-aware encoder: the carried mel frames and this chunk's, and the three caches.
ModelContract encoderContract(const Geometry& geometry) {
  // Each cache output has the shape of its input, so that it can be fed back for the next chunk.
  // The cache outputs are marked whenPresent, while encoded is not.
  return {.inputs = {tensorContract("mel", float32, "log-mel frames: the previous chunk's last ones, then this chunk's",
                                    {{1, geometry.melFeatures, geometry.totalMelFrames}}),
                     tensorContract("mel_length", int32, "mel frames of the input", {{1}}),
                     tensorContract("cache_channel", float32, "channel cache", {geometry.channelCache}),
                     tensorContract("cache_time", float32, "time cache", {geometry.timeCache}),
                     tensorContract("cache_len", int32, "cache length (1 at the start of a stream)", {{1}})},
          .outputs = {tensorContract("encoded", float32, "encoder frames of 80 ms", {{1, "channels", "frames"}}),
                      whenPresent(tensorContract("cache_channel_out", float32, "the next chunk's channel cache",
                                                 {geometry.channelCache})),
                      whenPresent(tensorContract("cache_time_out", float32, "the next chunk's time cache",
                                                 {geometry.timeCache})),
                      whenPresent(tensorContract("cache_len_out", int32, "the next chunk's cache length", {{1}}))}};
}

// The multilingual encoder also takes the language's prompt, may keep its channel and time
// caches in its own state, and projects its frames for the projection-fed decode models.
ModelContract promptedEncoderContract(const Geometry& geometry) {
  // Works on its own copy of the shared contract, so a change to encoderContract reaches both
  // engines.
  ModelContract contract = encoderContract(geometry);
  for (TensorContract& input : contract.inputs) {
    // cache_len stays required: even for a stateful encoder the contract still asks for the
    // length.
    if (input.name != "cache_channel" && input.name != "cache_time") continue;
    input.optional = true;
    input.meaning += "; a stateful encoder keeps it in its state";
  }
  contract.inputs.push_back(tensorContract("prompt_id", int32, "the language's prompt id", {{1}}));
  // Placed at index 1, directly after encoded; the cache outputs move back by one.
  contract.outputs.insert(contract.outputs.begin() + 1,
                          whenPresent(tensorContract("encoder_proj", float32, "the frames projected for the joint",
                                                     {{1, "frames", "width"}})));
  return contract;
}

// The prediction network's inputs: the last token and the LSTM state.
std::vector<TensorContract> predictionInputs(const TensorShape& state) {
  return {tensorContract("token", int32, "the last token (the blank at the start)", {{1, 1}}),
          tensorContract("token_length", int32, "1", {{1}}),
          tensorContract("h_in", float32, "LSTM hidden state", {state}),
          tensorContract("c_in", float32, "LSTM cell state", {state})};
}

// A decode model: the prediction network's inputs and `extraInputs`, `outputs` and the
// next LSTM state.
ModelContract predictionContract(const TensorShape& state, std::vector<TensorContract> extraInputs,
                                 std::vector<TensorContract> outputs) {
  // For the plain fused decoder the resulting order is token, token_length, h_in, c_in, encoder
  // going in, and logits, h_out, c_out coming out.
  ModelContract contract{.inputs = predictionInputs(state), .outputs = std::move(outputs)};
  for (TensorContract& input : extraInputs) contract.inputs.push_back(std::move(input));
  contract.outputs.push_back(tensorContract("h_out", float32, "next hidden state", {state}));
  contract.outputs.push_back(tensorContract("c_out", float32, "next cell state", {state}));
  return contract;
}

// Carries no shape, so the joint and the fused decoders can share it.
TensorContract logits() {
  return tensorContract("logits", float32, "scores of every token, blank included; the first maximum is read");
}

// The axis name matches encoded, from which the frame is cut; the last axis is 1 because these
// models take one frame per call.
TensorContract encoderFrame() {
  return tensorContract("encoder", float32, "one frame of `encoded`", {{1, "channels", 1}});
}

TensorContract decoderPrediction() {
  return tensorContract("decoder", float32, "the decoder's prediction", {{1, "width", 1}});
}

// The frames argument is either a number or a name: the fused decoder passes 1, and the batched
// joint passes "K", since its window length is read from the model. The width is fixed, unlike the
// named widths elsewhere.
TensorContract projectedFrames(TensorSize frames, std::string meaning) {
  return tensorContract("encoder_proj", float32, std::move(meaning),
                        {{1, std::move(frames), NemotronModels::projectionWidth}});
}

// No extra inputs: this model sees just the token and the state, and the encoder frame comes in at
// the joint.
ModelContract decoderContract(const TensorShape& state) {
  return predictionContract(
      state, {},
      {tensorContract("decoder_out", float32, "the prediction; position 0 of the last axis goes to the joint",
                      {{1, "width", "steps"}})});
}

ModelContract jointContract() { return {.inputs = {encoderFrame(), decoderPrediction()}, .outputs = {logits()}}; }

}  // namespace

ModelBundlePlan NemotronModels::streamingPlan(NemotronChunkSize chunkSize, MLComputeUnits computeUnits,
                                              const NemotronStreamingConfig& config) {
  namespace names = ModelNames::NemotronStreaming;
  // The shapes come from the config and the repository from chunkSize; nothing here compares the
  // two, so the caller must pass a matching pair.
  const Geometry geometry = Geometry::of(config);
  ModelBundlePlan plan{chunkSize.repo()};
  plan.logCategory = "NemotronStreaming";
  plan.files = {{.role = "Encoder",
                 .path = names::encoderInt8File,
                 .computeUnits = computeUnits,
                 .contract = encoderContract(geometry)},
                {.role = "Decoder",
                 .path = names::decoderFile,
                 .computeUnits = computeUnits,
                 .contract = decoderContract(geometry.lstmState)},
                {.role = "Joint", .path = names::jointFile, .computeUnits = computeUnits, .contract = jointContract()},
                {.role = "Fused decoder",
                 .path = names::decoderJointFile,
                 .need = BundleFile::Need::optional,
                 .computeUnits = computeUnits,
                 .contract = predictionContract(geometry.lstmState, {encoderFrame()}, {logits()})},
                {.role = "Tokenizer", .path = names::tokenizer, .kind = BundleFile::Kind::vocabulary}};
  return plan;
}

ModelBundlePlan NemotronModels::multilingualPlan(const std::filesystem::path& variantPath,
                                                 const NemotronMultilingualStreamingConfig& config,
                                                 MLComputeUnits computeUnits) {
  namespace names = ModelNames::NemotronMultilingualStreaming;
  const Geometry geometry = Geometry::of(config);
  const TensorShape& state = geometry.lstmState;
  // Puts the variant's folder in front and uses forward slashes on each platform: for a
  // variantPath of "a/b", the encoder's path is "a/b/encoder.mlmodelc".
  const auto at = [&variantPath](const std::string& name) { return (variantPath / name).generic_string(); };
  // Each decode model is optional, so a variant that lacks some of them still fits the plan; the
  // plan does not say which combination is enough to decode.
  const auto decodeModel = [&](std::string role, const std::string& name, ModelContract contract) {
    return BundleFile{.role = std::move(role),
                      .path = at(name),
                      .need = BundleFile::Need::optional,
                      .computeUnits = computeUnits,
                      .contract = std::move(contract)};
  };
  // The repository is the same for each variant; the choice between variants lies in the paths.
  ModelBundlePlan plan{Repo::nemotronMultilingual};
  plan.logCategory = "NemotronMultilingualStreaming";
  // The fused decoders stand in their loading order: argmax, on the projection, plain. The models
  // fed with encoder_proj need an encoder that puts it out, which the encoder's contract leaves
  // open.
  plan.files = {
      {.role = "Encoder",
       .path = at(names::encoderFile),
       .computeUnits = computeUnits,
       .contract = promptedEncoderContract(geometry)},
      decodeModel("Decoder", names::decoderFile, decoderContract(state)),
      decodeModel("Joint", names::jointFile, jointContract()),
      decodeModel("Fused decoder with argmax", names::decoderJointArgmaxFile,
                  predictionContract(state, {encoderFrame()},
                                     {tensorContract("token_id", int32, "the chosen token; the blank moves on")})),
      decodeModel("Fused decoder on the projection", names::decoderJointNoEncProjFile,
                  predictionContract(state, {projectedFrames(1, "one frame of `encoder_proj`")}, {logits()})),
      decodeModel("Fused decoder", names::decoderJointFile, predictionContract(state, {encoderFrame()}, {logits()})),
      decodeModel("Batched joint", names::jointNoEncProjBatchedFile,
                  {.inputs = {projectedFrames("K", "K frames of `encoder_proj` (the window K is read from here)"),
                              decoderPrediction()},
                   .outputs = {tensorContract("logits", float32, "the scores of each frame of the window",
                                              {{1, "K", 1, "vocabulary"}})}}),
      {.role = "Tokenizer", .path = at(names::tokenizer), .kind = BundleFile::Kind::vocabulary},
      {.role = "Metadata", .path = at(names::metadata), .kind = BundleFile::Kind::metadata}};
  return plan;
}

}  // namespace corvane
