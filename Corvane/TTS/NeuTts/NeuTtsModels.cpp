/*
 * Describes the NeuTTS asset folder as a bundle plan and uses that plan to find, check and load
 * the models. `bundlePlan` gives the three models their compute units and a contract of the
 * tensors they take and return, with the cache sizes taken from the given shape. `load` asks
 * whether the folder is complete, downloads when it is not, then opens the models by role and
 * builds the tokenizer from the same folder. A failure throws out of `load`, so a partly filled
 * set is not returned.
 */
#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"

#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/AssetDownloader.hpp"
#include "Corvane/Shared/Download/HFClient.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsModelNames.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"

namespace corvane {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
  static const AppLogger instance("NeuTtsModels");
  return instance;
}

// Relative to the repository's root. The plan, the remote location and the local file share this
// path, so a change here moves them together.
std::string referencePath(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

// Each missing reference in one GET from the hub, written whole or not at all.
void ensureSpeakerReferences(const fs::path& repoDir) {
  fs::create_directories(repoDir / "samples");
  for (const std::string_view speaker : NeuTtsConstants::speakers) {
    const std::string path = referencePath(speaker);
    // A file that exists is kept without a look at its content. A run broken off after two of the
    // four speakers therefore fetches just the other two.
    if (fs::exists(repoDir / path)) continue;
    const platform::net::URL location = ModelRegistry::resolveModel(Repo::neuTts.remotePath(), path);
    const std::string bytes = AssetDownloader::fetchData(location, "neutts " + path, HFClient::session(), logger());
    AssetDownloader::defaultDataWriter()(bytes, repoDir / path);
  }
}

using Type = platform::ml::MLMultiArrayDataType;

// Gives "4 × 2048 × 128" for the standard shape; this is wording for the contracts' descriptions.
std::string cacheText(const NeuTtsCacheShape& shape) {
  return std::to_string(shape.kvHeads) + " × " + std::to_string(shape.maxContext) + " × " +
         std::to_string(shape.headDim);
}

ModelContract prefillContract(const NeuTtsCacheShape& shape) {
  const std::string caches =
      std::to_string(shape.layerCount) + " layers of " + cacheText(shape) + " values, layer first";
  // The token input has a fixed width of 768, so a prompt of 100 ids is followed by 668 zeros, and
  // `input_len` carries the 100 that tells the two apart.
  return {
      .inputs = {tensorContract("input_ids", Type::int32, "the prompt ids, then zeros",
                                {{1, NeuTtsConstants::prefillLength}}),
                 tensorContract("input_len", Type::int32, "the prompt length", {{1}})},
      .outputs = {tensorContract("logits_last", Type::float32,
                                 "scores of the token after the prompt, one per vocabulary id (Float16 is read too)"),
                  tensorContract("kv_k", Type::float32, "the keys: " + caches),
                  tensorContract("kv_v", Type::float32, "the values: " + caches)}};
}

ModelContract decodeContract(const NeuTtsCacheShape& shape) {
  ModelContract contract{
      .inputs = {tensorContract("input_ids", Type::int32, "the latest token", {{1, 1}}),
                 tensorContract("cur_len", Type::int32, "that token's position", {{1}})},
      .outputs = {tensorContract("logits", Type::float32,
                                 "scores of the next token, one per vocabulary id (Float16 is read too)")}};
  const std::string layer = cacheText(shape) + " values";
  // The prefill returns the layers together in one tensor per kind, while the decode model has a
  // separate state per layer. The standard 28 layers thus give 56 states, in the order `kv_k_0`,
  // `kv_v_0`, `kv_k_1` and so on up to `kv_v_27`. The states are Float16, where the prefill
  // contract names Float32.
  for (std::int64_t n = 0; n < shape.layerCount; ++n)
    for (const auto& [prefix, source] : {std::pair{"kv_k_", "kv_k"}, std::pair{"kv_v_", "kv_v"}})
      contract.states.push_back(tensorContract(prefix + std::to_string(n), Type::float16,
                                               layer + ": layer " + std::to_string(n) + " of the prefill's " + source));
  return contract;
}

}  // namespace

ModelBundlePlan NeuTtsModels::bundlePlan(NeuTtsCacheShape cacheShape) {
  using platform::ml::MLComputeUnits;
  ModelBundlePlan plan{Repo::neuTts};
  plan.logCategory = "NeuTtsModels";
  // `load` finds the three models by these role strings, so a role renamed here must be renamed
  // there too.
  plan.files = {
      {.role = "Prefill",
       .path = ModelNames::NeuTts::prefillFile,
       .computeUnits = MLComputeUnits::all,
       .contract = prefillContract(cacheShape)},
      {.role = "Decode",
       .path = ModelNames::NeuTts::decodeFile,
       .computeUnits = MLComputeUnits::cpuAndGPU,
       .contract = decodeContract(cacheShape)},
      {.role = "Codec",
       .path = ModelNames::NeuTts::codecFile,
       .computeUnits = MLComputeUnits::cpuAndNeuralEngine,
       .contract =
           ModelContract{.inputs = {tensorContract(
                             "codes", Type::int32,
                             "codec codes, at most " + std::to_string(NeuTtsConstants::maxCodecCodes) + " a call",
                             {{1, "codes"}})},
                         .outputs = {tensorContract("audio", Type::float32,
                                                    "24 kHz mono samples, every value read (Float16 is read too)")}}},
      {.role = "Tokenizer",
       .path = ModelNames::NeuTts::tokenizerFile,
       .kind = BundleFile::Kind::vocabulary,
       .need = BundleFile::Need::companion}};
  // The entries come from the same speaker list that `ensureSpeakerReferences` walks, so a label
  // added to the list is both planned and fetched.
  for (const std::string_view speaker : NeuTtsConstants::speakers)
    plan.files.push_back({.role = "Reference " + std::string(speaker),
                          .path = referencePath(speaker),
                          .kind = BundleFile::Kind::metadata,
                          .need = BundleFile::Need::companion});
  return plan;
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                                NeuTtsCacheShape cacheShape) {
  const fs::path root = directory ? *directory : TtsCacheDirectory::modelsRoot();
  const ModelBundlePlan plan = bundlePlan(cacheShape);
  const fs::path repoDir = plan.folder(root);
  if (ModelBundle::isComplete(plan, root)) {
    logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
  } else {
    logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
    ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::default_(), progressHandler);
    // Runs after the repository download, so references that it already brought are found on disk
    // and not fetched again.
    ensureSpeakerReferences(repoDir);
  }
  NeuTtsModels models;
  // The plan was built for `cacheShape`, so the files are loaded against contracts of that
  // geometry. The same shape is stored in the set below, which keeps the sizes together with the
  // models they belong to.
  models.prefill = ModelBundle::loadFile(plan.file("Prefill"), repoDir);
  models.decode = ModelBundle::loadFile(plan.file("Decode"), repoDir);
  models.codec = ModelBundle::loadFile(plan.file("Codec"), repoDir);
  models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
  models.repoDir = repoDir;
  models.cacheShape = cacheShape;
  return models;
}

}  // namespace corvane
