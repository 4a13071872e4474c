/*
 * Describes a variant's bundle as data: for each file its role, path, compute units and, for
 * models, the tensors that go in and out. bundlePlan joins the contracts with the paths from the
 * names module. The store then looks files up by role, and the required file set is derived from
 * the same plan, so a file added here also becomes part of the download check.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsModels.hpp"

#include "Corvane/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelNames.hpp"

namespace corvane::LuxTtsModels {

namespace {

using platform::ml::MLComputeUnits;
using Type = platform::ml::MLMultiArrayDataType;
namespace Names = ModelNames::LuxTts;

constexpr int D = LuxTtsConstants::featDim;
constexpr int slots = LuxTtsConstants::maxTokens;
constexpr int frames = LuxTtsConstants::maxFrames;

// The input shapes must match the arrays the synthesizer allocates. The output is listed without a
// shape; the synthesizer checks its actual shape and strides when it copies the rows.
ModelContract textEncoderContract() {
  return {
      .inputs = {tensorContract("tokens", Type::int32, "prompt ids, then text ids, then 0", {{1, slots}}),
                 tensorContract("padding_mask", Type::float32, "0 for the ids, 1 for the free slots", {{1, slots}})},
      .outputs = {
          tensorContract("token_embeds", Type::float32,
                         "one row of at least 100 values per slot; the ids' rows and the first free slot's read")}};
}

ModelContract fmDecoderContract() {
  // The three per-frame inputs share one frame-major layout: the 100 values of a frame lie side by
  // side.
  const auto frameRows = [](std::string name, std::string meaning) {
    return tensorContract(std::move(name), Type::float32, std::move(meaning), {{1, frames, D}});
  };
  return {
      .inputs = {tensorContract("t", Type::float32, "the step's time on the schedule 0, 1/7, 1/3, 3/5", {{1}}),
                 frameRows("x", "the current sample of the prompt and generated frames, then 0"),
                 frameRows("text_condition", "each frame's token embedding, then 0"),
                 frameRows("speech_condition", "the prompt's log-mel rows × 0.1, then 0"),
                 tensorContract("guidance_scale", Type::float32, "3.0", {{1}}),
                 tensorContract("padding_mask", Type::float32, "0 for the used frames, 1 after them", {{1, frames}})},
      .outputs = {tensorContract("v", Type::float32, "the guided velocity, one row of at least 100 values per frame")}};
}

ModelContract vocoderContract(int bucket) {
  // Here bands come before frames, the reverse of the flow decoder's layout, so the synthesizer
  // has to transpose between the two.
  return {.inputs = {tensorContract("mel", Type::float32, "the generated frames' log-mel bands × 10, then ln 1e-7",
                                    {{1, D, bucket}})},
          .outputs = {tensorContract("audio", Type::float32, "48 kHz samples in row 0, 512 per frame")}};
}

}  // namespace

// Both the plan and the store's vocoder lookup build the role here, which keeps the two strings
// equal.
std::string vocoderRole(int bucket) { return "Vocoder" + std::to_string(bucket); }

ModelBundlePlan bundlePlan(const std::string& variant, std::optional<MLComputeUnits> computeUnitsOverride) {
  ModelBundlePlan plan{.repo = Repo::luxtts, .variant = variant, .logCategory = "LuxTtsModelStore"};
  // Only the exact text "ane" selects the Neural Engine; the variant is not lowercased or trimmed
  // at this point.
  const MLComputeUnits stageUnits = computeUnitsOverride.value_or(
      variant == Names::aneVariant ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuAndGPU);
  // Does not depend on the variant: without an override the vocoders use the GPU even for "ane".
  const MLComputeUnits vocoderUnits = computeUnitsOverride.value_or(MLComputeUnits::cpuAndGPU);
  plan.files.push_back({.role = textEncoderRole,
                        .path = Names::textEncoderFile(variant),
                        .computeUnits = stageUnits,
                        .contract = textEncoderContract()});
  plan.files.push_back({.role = fmDecoderRole,
                        .path = Names::fmDecoderFile(variant),
                        .computeUnits = stageUnits,
                        .contract = fmDecoderContract()});
  // The path is chosen by position: the first bucket gets the 282 file and each later one the 555
  // file. A further bucket length would therefore need its own path here.
  for (const int bucket : LuxTtsConstants::vocoderBuckets)
    plan.files.push_back(
        {.role = vocoderRole(bucket),
         .path = bucket == LuxTtsConstants::vocoderBuckets.front() ? Names::vocoder282File : Names::vocoder555File,
         .computeUnits = vocoderUnits,
         .contract = vocoderContract(bucket)});
  // These two are not models, so they carry a kind in place of compute units and a contract.
  plan.files.push_back({.role = tokensRole, .path = Names::tokensFile, .kind = BundleFile::Kind::vocabulary});
  plan.files.push_back({.role = configRole, .path = Names::configFile, .kind = BundleFile::Kind::metadata});
  return plan;
}

}  // namespace corvane::LuxTtsModels
