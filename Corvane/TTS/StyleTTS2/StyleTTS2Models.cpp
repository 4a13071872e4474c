/*
 * Builds the load plans for the StyleTTS2 stage models: one for the eight default stages, one for
 * the BERT and sampler pair of a single token bucket. Each plan entry joins a role label, a file
 * name, compute units and a contract naming the tensors that go in and come out. Both plans share
 * the BERT and sampler contract helpers, which differ only in the length of the token axis.
 * Nothing is loaded here and no state is kept between calls. The sets of required files are
 * derived from these plans, so an entry added here also becomes a file to fetch.
 */
#include "Corvane/TTS/StyleTTS2/StyleTTS2Models.hpp"

#include <algorithm>
#include <string_view>

#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTts2ModelNames.hpp"

namespace corvane::StyleTTS2Models {

namespace {

using platform::ml::MLComputeUnits;
using Type = platform::ml::MLMultiArrayDataType;
namespace Names = ModelNames::StyleTTS2;

// Half of the 256-value style: a stage takes either the prosodic or the acoustic half, not the
// whole vector.
const TensorSize style = 128;

// The token axis has a fixed length, so shorter input is padded and masked: 100 tokens on an axis
// of 128 leave 28 zeros at the end of both inputs. The two outputs are told apart by the order of
// their names, and their axes are swapped relative to each other, so mixing them up would feed a
// stage the wrong layout.
ModelContract bertContract(int tokenAxis) {
  return {.inputs = {tensorContract("tokens", Type::int32, "the token ids, then 0 up to the axis", {{1, tokenAxis}}),
                     tensorContract("attention_mask", Type::int32, "1 for each token, then 0", {{1, tokenAxis}})},
          .otherOutputs = "two outputs, taken in the order of their names: the encoding [1, " +
                          std::to_string(tokenAxis) +
                          ", channels] the sampler embeds, then the duration encoding [1, " + "channels, " +
                          std::to_string(tokenAxis) + "] (cut back to the tokens)"};
}

// The two noise inputs use up 1280 values of one seeded sequence: 256 for the start, then 4 rows
// of 256. The embedding keeps BERT's whole padded axis, so the sampler and BERT must be built for
// the same token axis.
ModelContract samplerContract(int tokenAxis) {
  return {
      .inputs = {tensorContract("noise_init", Type::float32, "the first 256 seeded Gaussian values", {{1, 1, 256}}),
                 tensorContract("noises_aux", Type::float32, "the next 1024 values, one step a row", {{4, 1, 1, 256}}),
                 tensorContract("embedding", Type::float32, "BERT's first output", {{1, tokenAxis, "channels"}}),
                 tensorContract("features", Type::float32, "the reference style", {{1, 256}})},
      .otherOutputs = "one output: the sampled style (256 values)"};
}

// Contracts of the stages whose token or frame axes are named by text instead of a fixed length.
// The labels must match the roles in bundlePlan exactly, because a label that matches no branch
// gets the last contract.
ModelContract stageContract(std::string_view stage) {
  if (stage == "text_encoder")
    return {.inputs = {tensorContract("tokens", Type::int32, "the token ids", {{1, "tokens"}}),
                       tensorContract("input_lengths", Type::int32, "the token count", {{1}}),
                       tensorContract("text_mask", Type::float32, "all 0", {{1, "tokens"}})},
            .otherOutputs = "one output: the text features [1, channels, tokens]"};
  if (stage == "ref_encoder")
    return {.inputs = {tensorContract("mel", Type::float32, "the reference recording's normalized log-mel",
                                      {{1, 1, StyleTTS2Constants::melNMels, "frames"}})},
            .otherOutputs = "one output: the reference style (256 values)"};
  if (stage == "duration_predictor")
    return {.inputs = {tensorContract("d_en", Type::float32, "BERT's duration encoding", {{1, "channels", "tokens"}}),
                       tensorContract("s", Type::float32, "the prosodic style", {{1, style}}),
                       tensorContract("text_mask", Type::float32, "all 0", {{1, "tokens"}})},
            .otherOutputs =
                "two outputs, taken in the order of their names: the prosody features [1, tokens, "
                "channels], then the duration logits [1, tokens, classes] (frames = rounded sigmoid sum)"};
  if (stage == "fused_f0n_har_source")
    return {.inputs = {tensorContract("en", Type::float32, "prosody features per frame, one frame late",
                                      {{1, "channels", "frames"}}),
                       tensorContract("s", Type::float32, "the prosodic style", {{1, style}})},
            .otherOutputs = "three outputs, taken in the order of their names: F0, N and the harmonic source"};
  if (stage == "decoder_pre")
    return {.inputs = {tensorContract("asr", Type::float32, "text features per frame, one frame late",
                                      {{1, "channels", "frames"}}),
                       tensorContract("f0_pred", Type::float32, "the F0 output", {{1, "F0 values"}}),
                       tensorContract("n_pred", Type::float32, "the N output", {{1, "N values"}}),
                       tensorContract("ref", Type::float32, "the acoustic style", {{1, style}})},
            .otherOutputs = "one output: 512 channels × (2 × frames) values"};
  // Reached by "decoder_upsample", which has no test of its own. A new stage therefore needs its
  // own branch above this point, or it would silently be described as the second decoder half.
  return {
      .inputs = {tensorContract("x_pre", Type::float32, "the first decoder half's output", {{1, 512, "2 × frames"}}),
                 tensorContract("ref", Type::float32, "the acoustic style", {{1, style}}),
                 tensorContract("har_source", Type::float32, "the harmonic source", {{1, 1, "samples"}})},
      .otherOutputs = "one output: 24 kHz mono samples (the last 50 are dropped)"};
}

// Only a cpuOnly request overrides a stage. Asking for cpuAndGPU, for example, still leaves the
// first decoder half on cpuAndNeuralEngine.
MLComputeUnits unitsFor(MLComputeUnits requested, MLComputeUnits own) {
  return requested == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : own;
}

}  // namespace

ModelBundlePlan bundlePlan(MLComputeUnits requested) {
  ModelBundlePlan plan{Repo::styletts2};
  plan.logCategory = "StyleTTS2ModelStore";
  // The order of the rows is the order of the plan's files. The file names are held by reference,
  // which works because they are namespace-level strings that outlive this array.
  const struct {
    std::string_view stage;
    const std::string& file;
    MLComputeUnits units;
  } stages[] = {
      {"text_encoder", Names::textEncoderFile, MLComputeUnits::cpuOnly},
      {"bert", Names::bertFile, MLComputeUnits::all},
      {"ref_encoder", Names::refEncoderFile, MLComputeUnits::cpuAndGPU},
      {"fused_diffusion_sampler", Names::fusedDiffusionSamplerFile, MLComputeUnits::all},
      {"duration_predictor", Names::durationPredictorFile, MLComputeUnits::cpuOnly},
      {"fused_f0n_har_source", Names::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
      {"decoder_pre", Names::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine},
      {"decoder_upsample", Names::decoderUpsampleFile, MLComputeUnits::cpuOnly},
  };
  for (const auto& stage : stages) {
    // BERT and the sampler are picked out first because their contracts need a token count. Passed
    // to stageContract, they would fall through to the decoder contract.
    ModelContract contract = stage.stage == "bert" ? bertContract(StyleTTS2Constants::defaultBertTokens)
                             : stage.stage == "fused_diffusion_sampler"
                                 ? samplerContract(StyleTTS2Constants::defaultBertTokens)
                                 : stageContract(stage.stage);
    plan.files.push_back({.role = std::string(stage.stage),
                          .path = stage.file,
                          .computeUnits = unitsFor(requested, stage.units),
                          .contract = std::move(contract)});
  }
  return plan;
}

// Only the two models with a fixed token axis come in bucket sizes. They carry the same roles as
// in the default plan, so they can be looked up under the same labels.
ModelBundlePlan bucketPlan(int tokenBucket, MLComputeUnits requested) {
  const auto& buckets = StyleTTS2Constants::bucketTokenSizes;
  // The size must match exactly and is not rounded up: 100 is refused rather than raised to 128,
  // so the caller has to choose the bucket first.
  if (std::find(buckets.begin(), buckets.end(), tokenBucket) == buckets.end())
    throw StyleTTS2Error::noBucketAvailable(tokenBucket);
  // The number goes into both the variant and the file names: 128 gives "t128" and
  // "bert_fp16_t128.mlmodelc".
  const std::string t = std::to_string(tokenBucket);
  ModelBundlePlan plan{Repo::styletts2, "t" + t};
  plan.logCategory = "StyleTTS2ModelStore";
  plan.files = {{.role = "bert",
                 .path = Names::bert + "_t" + t + ".mlmodelc",
                 .computeUnits = unitsFor(requested, MLComputeUnits::all),
                 .contract = bertContract(tokenBucket)},
                {.role = "fused_diffusion_sampler",
                 .path = Names::fusedDiffusionSampler + "_t" + t + ".mlmodelc",
                 .computeUnits = unitsFor(requested, MLComputeUnits::all),
                 .contract = samplerContract(tokenBucket)}};
  return plan;
}

}  // namespace corvane::StyleTTS2Models
