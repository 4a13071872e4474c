/*
 * Describes, without loading anything, which files a language pack needs for a given precision and
 * placement, and which tensors each model takes and gives. bundlePlan picks the files by placement
 * and attaches a contract from the builder functions to each model. The contracts also show how
 * state travels: the caches and positions one call returns are inputs of the next, while for
 * aneState the caches stay in state buffers and only the position is passed. Shapes are written as
 * plain numbers, so they have to agree with PocketTtsConstants.
 */
#include "Corvane/TTS/PocketTTS/PocketTtsModels.hpp"

#include "Corvane/TTS/PocketTTS/PocketTtsModelNames.hpp"

namespace corvane::PocketTtsModels {

namespace {

namespace PocketTTSNames = ModelNames::PocketTTS;
using Type = platform::ml::MLMultiArrayDataType;
using platform::ml::MLComputeUnits;

// Declared early because the definition comes after bundlePlan, which calls it; both unnamed
// namespaces are the same one.
ModelContract mimiEncoderContract();

const std::string jointCacheInputs =
    "per layer i, \"cache<i>\" [2, 1, 512, 16, 64] (keys, then values) and \"position<i>\" [1], as the last call "
    "gave them";
const std::string jointCacheOutputs =
    "per layer a [2, 1, 512, 16, 64] cache (ordered by \"new_cache_<n>\") and a [1] position (by trailing number), "
    "found by shape";

TensorContract conditioningInput() {
  return tensorContract("conditioning", Type::float32, "up to 256 conditioning vectors, zero padded", {{1, 256, 1024}});
}
TensorContract validLengthInput() {
  return tensorContract("valid_len", Type::float32, "how many of them are real", {{1}});
}
TensorContract sequenceInput() {
  return tensorContract("sequence", Type::float32, "the last latent (NaN, or the BOS latent, to start)", {{1, 1, 32}});
}

// The neural-engine builds: separate key and value caches under fixed names.
void addSplitCaches(ModelContract& contract, std::int64_t layers) {
  // Each layer adds three inputs and three outputs. With the conditioning model's own two inputs,
  // 6 layers make 20 inputs and 18 outputs, and 24 layers make 74 and 72.
  for (std::int64_t layer = 0; layer < layers; ++layer) {
    const std::string index = std::to_string(layer);
    contract.inputs.push_back(
        tensorContract("k_cache" + index, Type::float32, "layer " + index + "'s keys", {{1, 512, 16, 64}}));
    contract.inputs.push_back(
        tensorContract("v_cache" + index, Type::float32, "layer " + index + "'s values", {{1, 512, 16, 64}}));
    contract.inputs.push_back(
        tensorContract("position" + index, Type::float32, "layer " + index + "'s write position", {{1}}));
    contract.outputs.push_back(tensorContract("new_k_cache" + index, Type::float32, "the keys after the call"));
    contract.outputs.push_back(tensorContract("new_v_cache" + index, Type::float32, "the values after the call"));
    contract.outputs.push_back(tensorContract("new_position" + index, Type::float32, "the position after the call"));
  }
}

ModelContract conditioningContract(PocketTtsModelPlacement placement, std::int64_t layers) {
  ModelContract contract{.inputs = {conditioningInput(), validLengthInput()}};
  if (placement == PocketTtsModelPlacement::ane) {
    addSplitCaches(contract, layers);
  } else {
    contract.otherInputs = jointCacheInputs;
    contract.otherOutputs = jointCacheOutputs;
  }
  return contract;
}

ModelContract flowlmStepContract(PocketTtsModelPlacement placement, std::int64_t layers) {
  ModelContract contract{.inputs = {sequenceInput()}};
  if (placement == PocketTtsModelPlacement::ane) {
    // Set before addSplitCaches, which appends: assigning afterwards would wipe out the cache
    // outputs.
    contract.outputs = {
        tensorContract("transformer_out", Type::float32, "the hidden state of the frame", {{1, 1, 1024}}),
        tensorContract("is_eos", Type::float32, "the end-of-speech logit", {{1, 1, 1}})};
    addSplitCaches(contract, layers);
  } else {
    // The gpu build takes the BOS latent as an input of its own; the ane build has only the
    // sequence, the caches and the positions.
    contract.inputs.push_back(tensorContract("bos_emb", Type::float32, "the pack's BOS latent", {{32}}));
    contract.otherInputs = jointCacheInputs;
    contract.otherOutputs = "the [1, 1, 1024] hidden state and the [1, 1, 1] end-of-speech logit, " + jointCacheOutputs;
  }
  return contract;
}

ModelContract flowDecoderContract() {
  TensorContract latent = tensorContract("latent_final", Type::float32, "the frame's latent, 32 values read");
  // Optional because a model may not have an output of this name; its first output then stands in,
  // as otherOutputs says.
  latent.optional = true;
  // The step gives its hidden state as [1, 1, 1024] while the decoder takes [1, 1024]: the same
  // 1024 values with one axis fewer.
  return {.inputs = {tensorContract("transformer_out", Type::float32, "the step's hidden state", {{1, 1024}}),
                     tensorContract("latent_init", Type::float32, "seeded noise × √temperature", {{1, 32}})},
          .outputs = {latent},
          .otherOutputs = "a model without \"latent_final\": its first output"};
}

ModelContract mimiDecoderContract() {
  // The recurrent states go in and come out on each call, so the caller has to carry them from one
  // frame to the next.
  return {.inputs = {tensorContract("latent", Type::float32, "one frame's latent", {{1, 32}})},
          .otherInputs = "the recurrent states (\"upsample_partial\", \"attn0_cache\", …), as the last call gave them",
          .otherOutputs =
              "the [1, 1, 1920] audio (1920 samples read) and each state's next value, found by name or "
              "shape"};
}

std::vector<TensorContract> stateBuffers(std::int64_t layers) {
  std::vector<TensorContract> buffers;
  // The order is k_cache0, v_cache0, k_cache1 and so on: 12 buffers for 6 layers, 48 for 24. The
  // 1024 values per position equal the 16 × 64 of the split caches.
  for (std::int64_t layer = 0; layer < layers; ++layer)
    for (const char* part : {"k_cache", "v_cache"})
      buffers.push_back(tensorContract(part + std::to_string(layer), Type::float16,
                                       "layer " + std::to_string(layer) + ": 512 positions × 1024 values"));
  return buffers;
}

ModelContract statePrefillContract(std::int64_t layers) {
  TensorContract position = tensorContract("new_position", Type::float32, "the position after the call");
  position.optional = true;
  return {.inputs = {conditioningInput(), validLengthInput(),
                     tensorContract("position", Type::float32, "the position before the call", {{1}})},
          .outputs = {position},
          .states = stateBuffers(layers)};
}

// One call covers both the step and the flow decoder: it takes the last latent and the noise and
// gives the finished latent, with no hidden state among its outputs.
ModelContract stateGenerateContract(std::int64_t layers) {
  return {.inputs = {sequenceInput(),
                     tensorContract("latent_init", Type::float32, "seeded noise × √temperature", {{1, 32}}),
                     tensorContract("position", Type::float32, "the position before the call", {{1}})},
          .outputs = {tensorContract("latent_final", Type::float32, "the frame's latent, 32 values read"),
                      tensorContract("is_eos", Type::float32, "the end-of-speech logit, element 0 read")},
          .states = stateBuffers(layers)};
}

}  // namespace

ModelBundlePlan bundlePlan(PocketTtsLanguage language, PocketTtsPrecision precision,
                           PocketTtsModelPlacement placement) {
  const std::string pack = language.repoSubdirectory() + "/";
  const std::int64_t layers = language.transformerLayers();
  ModelBundlePlan plan{Repo::pocketTts};
  plan.logCategory = "PocketTtsModelStore";
  // Puts the pack's folder in front of the file name, giving for example
  // "v2.1/german/mimi_decoder.mlmodelc".
  const auto model = [&](std::string role, const std::string& file, MLComputeUnits units, ModelContract contract) {
    plan.files.push_back(
        {.role = std::move(role), .path = pack + file, .computeUnits = units, .contract = std::move(contract)});
  };
  // Precision matters only for gpu, where it picks the step model; the other two placements ignore
  // it.
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      model("Conditioning", PocketTTSNames::condPrefillFile, MLComputeUnits::all,
            conditioningContract(placement, layers));
      model("Flow-LM step", PocketTTSNames::flowlmStepFileFor(precision), MLComputeUnits::all,
            flowlmStepContract(placement, layers));
      break;
    case PocketTtsModelPlacement::ane:
      model("Conditioning", PocketTTSNames::condPrefillAneFile, MLComputeUnits::all,
            conditioningContract(placement, layers));
      model("Flow-LM step", PocketTTSNames::flowlmStepAneFile, MLComputeUnits::cpuAndNeuralEngine,
            flowlmStepContract(placement, layers));
      break;
    case PocketTtsModelPlacement::aneState:
      // Both entries point at the same file; they stay apart because prefill and generate take
      // different inputs and so need their own contracts.
      model("State prefill", PocketTTSNames::pocketStateFile, MLComputeUnits::cpuAndNeuralEngine,
            statePrefillContract(layers));
      model("State generate", PocketTTSNames::pocketStateFile, MLComputeUnits::cpuAndNeuralEngine,
            stateGenerateContract(layers));
      break;
  }
  // The stateful model's generate call already returns the latent, so aneState gets no separate
  // flow decoder.
  if (placement != PocketTtsModelPlacement::aneState)
    model("Flow decoder", PocketTTSNames::flowDecoderFusedFile, MLComputeUnits::all, flowDecoderContract());
  model("Mimi decoder", PocketTTSNames::mimiDecoderFile, MLComputeUnits::cpuOnly, mimiDecoderContract());
  plan.files.push_back(
      {.role = "Constants", .path = pack + PocketTTSNames::constantsBinDir, .kind = BundleFile::Kind::metadata});
  // Added without the helper because the path has no pack folder: the same encoder file serves
  // whichever language is asked for.
  plan.files.push_back({.role = "Mimi encoder",
                        .path = PocketTTSNames::mimiEncoderFile,
                        .need = BundleFile::Need::optional,
                        .computeUnits = MLComputeUnits::cpuAndGPU,
                        .contract = mimiEncoderContract()});
  return plan;
}

namespace {

ModelContract mimiEncoderContract() {
  // 10 s at 24000 samples per second makes 240000; one vector per 1920 samples gives 125 frames,
  // the length of a voice prompt.
  return {
      .inputs = {tensorContract("audio", Type::float32, "10 s of 24 kHz mono audio, zero padded", {{1, 1, 240000}})},
      .outputs = {tensorContract("conditioning", Type::float32, "one 1024-value vector per 80 ms (Float16 is read too)",
                                 {{1, "frames", "width"}})}};
}

}  // namespace

}  // namespace corvane::PocketTtsModels
