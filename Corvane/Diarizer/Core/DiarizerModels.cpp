/*
 * Produces the segmentation and embedding models as one loaded pair, with the seconds it took to
 * get them. Both routes build the same bundle plan, which ties each role to a file, compute units
 * and a tensor contract. The hub route gives the plan and the parent of the models folder to
 * ModelBundle and picks the models out by role, while the local route loads two given paths itself
 * and checks each against the plan's contract. The folder-based entry points all end in the same
 * download call, so they share its defaults and failures.
 */
#include "Corvane/Diarizer/Core/DiarizerModels.hpp"

#include <chrono>
#include <cstdlib>

#include "Corvane/Diarizer/Core/DiarizerError.hpp"
#include "Corvane/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/Shared/SecondsSince.hpp"

namespace corvane {
namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

// The function-local static is built on first use, which makes it independent of the
// initialization order of other globals, and the returned reference stays valid between calls.
const AppLogger& diarizerModelsLogger() {
  static const AppLogger instance("DiarizerModels");
  return instance;
}

// What segmentation and embedding extraction feed the two models and read from them.
ModelContract diarizerSegmentationContract() {
  return {.inputs = {{.name = "audio",
                      .shapes = {{1, 1, "chunk"}},
                      .meaning = "one chunk of 16 kHz audio (chunk: 160000 samples, 10 s, by default)"}},
          .outputs = {{.name = "segments",
                       .shapes = {{1, "frames", "classes"}},
                       .meaning = "powerset scores of 3 speakers, at most 7 classes"}}};
}

ModelContract diarizerEmbeddingContract() {
  // The waveform length and the embedding size come from the extractor's own constants, so
  // changing them there changes this contract too. The output declares no shape, only a name and a
  // meaning.
  constexpr std::int64_t samples = EmbeddingExtractor::waveformSamples;
  return {.inputs = {{.name = "waveform",
                      .shapes = {{3, samples}},
                      .meaning = "the chunk's audio in row 0, repeated to fill it"},
                     {.name = "mask", .shapes = {{3, "frames"}}, .meaning = "one speaker's activity in row 0"}},
          .outputs = {{.name = "embedding",
                       .meaning = "the speaker embedding: its first " +
                                  std::to_string(EmbeddingExtractor::embeddingSize) + " values"}}};
}

}  // namespace

ModelBundlePlan DiarizerModels::bundlePlan(MLComputeUnits computeUnits) {
  ModelBundlePlan plan{.repo = Repo::diarizer, .logCategory = "DiarizerModels"};
  // The role is the lookup key: the local load finds the contract with it, and download finds the
  // loaded model with it. Both entries must keep a contract, because the local load dereferences
  // it without a test.
  plan.files.push_back({.role = std::string(Role::segmentation),
                        .path = ModelNames::Diarizer::segmentationFile,
                        .computeUnits = computeUnits,
                        .contract = diarizerSegmentationContract()});
  plan.files.push_back({.role = std::string(Role::embedding),
                        .path = ModelNames::Diarizer::embeddingFile,
                        .computeUnits = computeUnits,
                        .contract = diarizerEmbeddingContract()});
  plan.hubCalls = ModelBundlePlan::HubCalls::oneForAll;
  return plan;
}

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path>& to,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
  diarizerModelsLogger().info("Checking for diarizer models...");
  // Started before the folder is resolved and the hub is called, so the duration covers any
  // downloading as well as loading. A steady clock keeps system time changes out of it.
  const auto start = std::chrono::steady_clock::now();
  // Only the parent of this path is passed on. For "/data/models/mine" the hub receives
  // "/data/models", and "mine" is dropped; a trailing slash would make the parent
  // "/data/models/mine" instead.
  const std::filesystem::path directory = to.value_or(defaultModelsDirectory());
  // Only the compute units of the configuration reach the hub.
  const MLComputeUnits computeUnits = configuration.value_or(defaultConfiguration()).computeUnits;
  // The hub appends the repository's folder to the models root it is given.
  const ModelBundle bundle = ModelBundle::load(bundlePlan(computeUnits), directory.parent_path(), progressHandler);
  auto segmentation = bundle.model(Role::segmentation);
  auto embedding = bundle.model(Role::embedding);
  // One absent model fails the whole call, so a pair returned from here has both pointers set.
  if (!segmentation || !embedding) throw DiarizerError::modelDownloadFailed();
  return {std::move(segmentation), std::move(embedding), secondsSince(start)};
}

// Goes through download, so models absent from `from` are fetched, not reported as missing.
// Resolving the default here gives the same folder that download would choose for an empty option.
DiarizerModels DiarizerModels::load(const std::optional<std::filesystem::path>& from,
                                    const std::optional<MLModelConfiguration>& configuration,
                                    const ProgressHandler& progressHandler) {
  return download(from.value_or(defaultModelsDirectory()), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<std::filesystem::path>& to,
                                                const std::optional<MLModelConfiguration>& configuration,
                                                const ProgressHandler& progressHandler) {
  return download(to, configuration, progressHandler);
}

DiarizerModels DiarizerModels::load(const std::filesystem::path& localSegmentationModel,
                                    const std::filesystem::path& localEmbeddingModel,
                                    const std::optional<MLModelConfiguration>& configuration) {
  diarizerModelsLogger().info("Loading predownloaded models");
  // The whole configuration is used to load here, whereas download passes on its compute units
  // alone.
  const MLModelConfiguration chosen = configuration.value_or(defaultConfiguration());
  const auto start = std::chrono::steady_clock::now();
  // Checked as a download's models are: a model in the wrong place, or of another
  // export, fails here naming its tensor.
  const ModelBundlePlan plan = bundlePlan(chosen.computeUnits);
  const auto loadChecked = [&](std::string_view role, const std::filesystem::path& path) {
    auto model = MLModel::load(path, chosen);
    plan.file(role).contract->check(model->modelDescription(), path.filename().string());
    return model;
  };
  // Segmentation is loaded and checked before embedding is touched, so when both paths are bad the
  // caller sees the segmentation error.
  auto segmentation = loadChecked(Role::segmentation, localSegmentationModel);
  auto embedding = loadChecked(Role::embedding, localEmbeddingModel);
  return {std::move(segmentation), std::move(embedding), secondsSince(start)};
}

MLModelConfiguration DiarizerModels::defaultConfiguration() {
  // Only the presence of the variable counts: CI=false still selects CPU and Neural Engine. It is
  // read on each call, so a change in the environment affects later calls.
  return MLModelConfigurationUtils::defaultConfiguration(
      std::getenv("CI") != nullptr ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all);
}

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

const NameSet& DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

}  // namespace corvane
