/*
 * Loads everything the offline diarizer runs on: four models and the PLDA parameters. The contract
 * functions describe each model's inputs and outputs, bundlePlan() joins them with file names and
 * compute units, and load() hands that plan to ModelBundle. It then picks the models out by role,
 * reads the PLDA values from the same directory and records the time taken. The roles in the plan
 * and those requested in load() must agree, or loading ends in an error.
 */
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModelNames.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineModelShapes.hpp"
#include "Corvane/Diarizer/Offline/Utils/DiagnosticText.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

const AppLogger& offlineModelsLogger() {
  static const AppLogger instance("OfflineDiarizerModels");
  return instance;
}

// ".cpuOnly", ".all", ...
std::string dottedUnitsName(MLComputeUnits units) { return "." + std::string(platform::ml::toString(units)); }

// What the offline pipeline's stages feed the four models and read from them. The
// extractor takes the shapes of "audio" and "weights" from the models themselves.
ModelContract offlineSegmentationContract() {
  // Both named outputs are optional because either one is enough: segments is preferred and
  // log_prob is the fallback. Each may have rank 3, or rank 2 when a call handles a single window.
  // The default 160000 samples are 10 s at 16 kHz.
  return {.inputs = {{.name = "audio",
                      .shapes = {{"windows", 1, "window"}},
                      .meaning = "a batch of 16 kHz windows (window: 160000 samples, 10 s, by default)"}},
          .outputs = {{.name = "segments",
                       .shapes = {{"windows", "frames", "classes"}, {"frames", "classes"}},
                       .meaning = "powerset log-probabilities of 3 speakers, per window (rank 2: one window a call)",
                       .optional = true},
                      {.name = "log_prob",
                       .shapes = {{"windows", "frames", "classes"}, {"frames", "classes"}},
                       .meaning = "read when there is no segments output",
                       .optional = true}},
          .otherOutputs = "without either, its first multi-array output, read as segments"};
}

ModelContract offlineFbankContract() {
  // No shape is listed, since the extractor takes it from the model's own declaration.
  return {.inputs = {{.name = "audio",
                      .meaning = "one window of audio; its declared shape is used, the last size "
                                 "the samples (at most the window)"}},
          .outputs = {{.name = "fbank_features", .meaning = "filter-bank features, handed to the embedding model"}}};
}

ModelContract offlineEmbeddingContract() {
  // The first input bears the same name as the FBank model's output, which is passed on to it. The
  // weights select one speaker, so the same features can serve several speakers of a window.
  return {.inputs = {{.name = "fbank_features", .meaning = "the FBank model's output"},
                     {.name = "weights",
                      .meaning = "frame weights of one speaker; its declared shape is used, the last size the frames "
                                 "(" +
                                 std::to_string(OfflineModelShapes::defaultWeightFrames) +
                                 " when the model leaves it open)"}},
          .outputs = {{.name = "embedding",
                       .meaning = "the speaker embedding, " + std::to_string(OfflineModelShapes::embeddingDimension) +
                                  " values"}}};
}

ModelContract offlinePldaRhoContract() {
  // The batch size is left symbolic, while the second size is fixed: it must equal the length of
  // the vectors the embedding model produces.
  return {.inputs = {{.name = "embeddings",
                      .shapes = {{"batch", OfflineModelShapes::embeddingDimension}},
                      .meaning = "up to " + std::to_string(OfflineModelShapes::pldaMaxBatchSize) + " embeddings"}},
          .outputs = {{.name = "rho",
                       .shapes = {{"batch", OfflineModelShapes::pldaRhoDimension}},
                       .meaning = "their PLDA projections"}}};
}

}  // namespace

// The caller's compute units apply to segmentation, embedding and PLDA; FBank is pinned to the CPU
// whatever is asked for. The parameters entry is marked as metadata, so it carries neither compute
// units nor a contract.
ModelBundlePlan OfflineDiarizerModels::bundlePlan(MLComputeUnits computeUnits) {
  namespace names = ModelNames::OfflineDiarizer;
  ModelBundlePlan plan{.repo = Repo::diarizer, .variant = "offline", .logCategory = "OfflineDiarizerModels"};
  plan.files = {
      {.role = std::string(Role::segmentation),
       .path = names::segmentationFile,
       .computeUnits = computeUnits,
       .contract = offlineSegmentationContract()},
      {.role = std::string(Role::embedding),
       .path = names::embeddingFile,
       .computeUnits = computeUnits,
       .contract = offlineEmbeddingContract()},
      {.role = std::string(Role::pldaRho),
       .path = names::pldaRhoFile,
       .computeUnits = computeUnits,
       .contract = offlinePldaRhoContract()},
      {.role = std::string(Role::fbank),
       .path = names::fbankFile,
       .computeUnits = MLComputeUnits::cpuOnly,
       .contract = offlineFbankContract()},
      {.role = std::string(Role::pldaParameters), .path = names::pldaParameters, .kind = BundleFile::Kind::metadata},
  };
  plan.hubCalls = ModelBundlePlan::HubCalls::onePerModel;
  return plan;
}

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(
    const std::optional<fs::path>& directory, const std::optional<platform::ml::MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler) {
  // value_or evaluates its argument first, so the default directory is worked out even when the
  // caller supplies one.
  const fs::path root = directory.value_or(defaultModelsDirectory());
  offlineModelsLogger().info("Loading offline diarization models from " + root.string());
  const auto start = std::chrono::steady_clock::now();
  // Only the compute units are taken from the configuration; its other settings have no effect
  // here. Without a configuration, all units are allowed.
  const MLComputeUnits computeUnits = configuration ? configuration->computeUnits : MLComputeUnits::all;
  const ModelBundle bundle = ModelBundle::load(bundlePlan(computeUnits), root, progressHandler);
  // Turns a role the bundle cannot supply into an exception naming that role, so the caller never
  // receives a set with an empty model in it.
  const auto model = [&](std::string_view role) {
    auto loaded = bundle.model(role);
    if (!loaded) throw OfflineDiarizationError::modelNotLoaded(std::string(role));
    return loaded;
  };
  OfflineDiarizerModels models;
  models.segmentationModel = model(Role::segmentation);
  models.embeddingModel = model(Role::embedding);
  models.pldaRhoModel = model(Role::pldaRho);
  models.fbankModel = model(Role::fbank);
  // Read after the bundle has loaded, because the plan lists the parameters file among the
  // bundle's files and both use the same root.
  models.pldaPsi = loadPLDAPsi(root);
  // Spans the bundle load, the lookups and the reading of the parameters. The steady clock keeps
  // system time changes out of the figure.
  models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The FBank units are written out here rather than read from the plan, so a change to them in
  // bundlePlan() must be repeated in this message.
  offlineModelsLogger().info(
      "Offline diarization models ready (compile: " + DiagnosticText::fixed(models.compilationDuration, 2) +
      "s, computeUnits: segmentation/embedding/plda=" + dottedUnitsName(computeUnits) +
      ", fbank=" + dottedUnitsName(MLComputeUnits::cpuOnly) + ")");
  return models;
}

}  // namespace corvane
