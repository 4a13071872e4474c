/*
 * Describes the Supertonic-3 repository folder as data: each model's role, path, compute units and
 * tensors, and the two JSON files. `bundlePlan` chooses the vector estimators from the variant's
 * text; the required-file set and the model loading both work from its result. The contracts
 * mirror the names, types and shapes that the synthesizer feeds and reads, so a tensor changed
 * there has to change here too.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3Models.hpp"

#include "Corvane/TTS/Supertonic3/Supertonic3ModelNames.hpp"

namespace corvane::Supertonic3Models {

namespace {

namespace Names = ModelNames::Supertonic3;
using platform::ml::MLComputeUnits;
using Type = platform::ml::MLMultiArrayDataType;

// The duration predictor and text encoder both take the ids and the mask, and the vector estimator
// takes the mask again. Sharing one contract fits the synthesizer, which builds each tensor once
// per chunk and passes it to all of them.
const TensorContract textIds = tensorContract("text_ids", Type::int32, "the chunk's ids", {{1, "ids"}});
const TensorContract textMask =
    tensorContract("text_mask", Type::float32, "1 on every id of the chunk", {{1, 1, "ids"}});
// The ttl values go to the text encoder and every estimator step, the dp values to the duration
// predictor alone.
const TensorContract styleTtl = tensorContract(
    "style_ttl", Type::float32, "the voice style's ttl values, in the style file's shape (batch of one)");
const TensorContract styleDp =
    tensorContract("style_dp", Type::float32, "the voice style's dp values, in the style file's shape (batch of one)");

// `frames` is the latent length the estimator runs at: any for a dynamic one, its bucket's
// for a bucketed one.
ModelContract vectorEstimatorContract(TensorSize frames) {
  // One `frames` sizes both the latent and its mask: bucket 256 means [1, channels, 256] and [1,
  // 1, 256], the shapes the synthesizer pads to. The output states no shape because the
  // synthesizer checks its value count and reshapes it.
  return {.inputs = {tensorContract("noisy_latent", Type::float32, "the noise, then each step's denoised_latent",
                                    {{1, "channels", frames}}),
                     tensorContract("text_emb", Type::float32, "the text encoder's text_emb as it gives it"), styleTtl,
                     tensorContract("latent_mask", Type::float32, "1 on the frames of speech, 0 on padding",
                                    {{1, 1, frames}}),
                     textMask, tensorContract("current_step", Type::float32, "the step, from 0", {{1}}),
                     tensorContract("total_step", Type::float32, "the number of steps", {{1}})},
          .outputs = {tensorContract("denoised_latent", Type::float32,
                                     "the latent after this step: channels × frames values")}};
}

BundleFile model(std::string name, std::string path, MLComputeUnits units, ModelContract contract) {
  return {.role = std::move(name), .path = std::move(path), .computeUnits = units, .contract = std::move(contract)};
}

}  // namespace

ModelBundlePlan bundlePlan(const std::optional<std::string>& veVariant, MLComputeUnits computeUnits) {
  // A caller's cpuOnly wins over the estimator's preferred units; every other request gives way to
  // them. With "ane-int4", asking for cpuAndGPU still yields cpuAndNeuralEngine.
  const auto unitsOr = [&](MLComputeUnits choice) {
    return computeUnits == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : choice;
  };
  ModelBundlePlan plan{Repo::supertonic3};
  plan.variant = veVariant;
  plan.logCategory = "Supertonic3ModelStore";
  plan.files = {
      model(Names::textEncoder, Names::textEncoderFile, computeUnits,
            {.inputs = {textIds, textMask, styleTtl},
             .outputs = {tensorContract("text_emb", Type::float32, "handed to every vector-estimator step")}}),
      model(Names::durationPredictor, Names::durationPredictorFile, computeUnits,
            {.inputs = {textIds, textMask, styleDp},
             .outputs = {tensorContract("duration", Type::float32,
                                        "seconds of speech; the first value is the chunk's, divided by the speed")}}),
      model(Names::vocoder, Names::vocoderFile, computeUnits,
            {.inputs = {tensorContract("latent", Type::float32, "the last step's latent without its padding",
                                       {{1, "channels", "frames"}})},
             .outputs = {
                 tensorContract("wav", Type::float32,
                                "samples at tts.json's rate, cut to the chunk's duration (all kept when fewer)")}})};
  if (veVariant && veVariant->starts_with("dyn-")) {
    // Drops the four-character prefix: "dyn-int4" leaves "int4" and the path
    // "VectorEstimatorVariants/VectorEstimator_int4.mlmodelc". The suffix is not checked here, so
    // an unknown one simply names another file.
    const std::string suffix = veVariant->substr(4);
    plan.files.push_back(model(Names::vectorEstimatorName(suffix), Names::vectorEstimatorFile(suffix),
                               unitsOr(MLComputeUnits::cpuAndGPU), vectorEstimatorContract("frames")));
  } else if (veVariant && veVariant->starts_with("ane-")) {
    const std::string suffix = veVariant->substr(4);
    // All three buckets enter the plan, and so the required files, although the store loads each
    // only when a length needs it.
    for (const int bucket : Names::aneBuckets())
      plan.files.push_back(model(Names::vectorEstimatorName(suffix, bucket), Names::vectorEstimatorFile(suffix, bucket),
                                 unitsOr(MLComputeUnits::cpuAndNeuralEngine), vectorEstimatorContract(bucket)));
  } else {
    plan.files.push_back(model(Names::vectorEstimatorName(), Names::vectorEstimatorFile(), computeUnits,
                               vectorEstimatorContract("frames")));
  }
  // These entries carry no contract, as they are not models: the store decodes the configuration
  // itself and gives out only the indexer's path.
  plan.files.push_back({.role = "Configuration", .path = Names::configFile, .kind = BundleFile::Kind::metadata});
  plan.files.push_back(
      {.role = "Unicode indexer", .path = Names::unicodeIndexerFile, .kind = BundleFile::Kind::vocabulary});
  return plan;
}

}  // namespace corvane::Supertonic3Models
