/*
 * Turns a bundle plan into files on disk and loaded models. Required models go through `ModelHub`
 * in the calls `hubCalls` forms, and a failure there reaches the caller; optional models are tried
 * locally, then from a fallback repository, and may end up null. `download` runs the same hub
 * calls as `load` but drops the models and then fetches missing side files, a step `load` does not
 * take itself. `isComplete` and `isLoadable` examine the folder without starting a download. After
 * loading, models and paths are looked up by role.
 */
#include "Corvane/Shared/Download/ModelBundle.hpp"

#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadSupport.hpp"
#include "Corvane/Shared/Download/ModelHub.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "platform/system/ByteCountText.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

namespace {

std::string unitsName(MLComputeUnits units) {
  // No default case, so a compiler can point out an enumerator added later. The line after the
  // switch serves numbers cast into the enum that match no case.
  switch (units) {
    case MLComputeUnits::cpuOnly:
    case MLComputeUnits::cpuAndGPU:
    case MLComputeUnits::all:
    case MLComputeUnits::cpuAndNeuralEngine:
      return std::string(platform::ml::toString(units));
  }
  return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

bool isModel(const BundleFile& file) { return file.kind == BundleFile::Kind::compiledModel; }

// Returns pointers into `plan.files`, so the plan must stay alive and its file list unchanged
// while they are in use. Plan order is kept.
std::vector<const BundleFile*> requiredModels(const ModelBundlePlan& plan) {
  std::vector<const BundleFile*> models;
  for (const BundleFile& file : plan.files)
    if (isModel(file) && file.need == BundleFile::Need::required) models.push_back(&file);
  return models;
}

// The hub calls of the plan's required models: one per model, or one for all.
std::vector<std::vector<const BundleFile*>> hubCalls(const ModelBundlePlan& plan) {
  const std::vector<const BundleFile*> models = requiredModels(plan);
  if (plan.hubCalls == ModelBundlePlan::HubCalls::oneForAll) {
    if (models.empty()) return {};
    return {models};
  }
  std::vector<std::vector<const BundleFile*>> calls;
  for (const BundleFile* model : models) calls.push_back({model});
  return calls;
}

// `call` must hold at least one file, because the first one supplies the configuration for the
// whole call.
ModelHub::LoadedModels loadThroughHub(const ModelBundlePlan& plan, const std::vector<const BundleFile*>& call,
                                      const fs::path& modelsRoot, const ProgressHandler& progressHandler) {
  std::vector<std::string> names;
  for (const BundleFile* file : call) names.push_back(file->path);
  // The files of one call share their compute units and threads (the plan checks it).
  auto configuration = MLModelConfigurationUtils::defaultConfiguration(call.front()->computeUnits);
  configuration.intraOpThreads = call.front()->intraOpThreads;
  return ModelHub::loadModels(plan.repo, names, modelsRoot, configuration, plan.variant, DownloadConfig::default_(),
                              progressHandler);
}

// The file's contract, when it has one, checked against the model loaded from it.
void checkContract(const ModelBundlePlan& plan, const BundleFile& file, const platform::ml::MLModel& model) {
  if (file.contract) file.contract->check(model.modelDescription(), plan.repo.folderName() + "/" + file.path);
}

// "Vocabulary" or "Metadata": how the fetch lines name a side file.
std::string sideFileLabel(BundleFile::Kind kind) {
  return kind == BundleFile::Kind::vocabulary ? "Vocabulary" : "Metadata";
}

// An optional model: from the repository folder, else from its fallback repository.
std::shared_ptr<platform::ml::MLModel> loadOptional(const ModelBundlePlan& plan, const BundleFile& file,
                                                    const fs::path& modelsRoot, const ProgressHandler& progressHandler,
                                                    const AppLogger& logger) {
  const fs::path local = plan.folder(modelsRoot) / file.path;
  if (fs::exists(local)) {
    try {
      platform::ml::MLModelConfiguration configuration;
      configuration.computeUnits = file.computeUnits;
      configuration.intraOpThreads = file.intraOpThreads;
      auto model = platform::ml::MLModel::load(local, configuration);
      // Inside the try on purpose: a local model that loads but breaks its contract is handled
      // like one that fails to load, and the fallback gets its turn.
      checkContract(plan, file, *model);
      logger.info("Loaded " + file.role + " model from local directory");
      return model;
    } catch (const std::exception& error) {
      logger.warning(file.role + " model found but failed to load: " + local.string() + ": " + error.what());
    }
  }
  // Reached when the local copy is absent or has failed. Without a fallback repository the model
  // is simply not available.
  if (!file.fallbackRepository) return nullptr;
  try {
    auto configuration = MLModelConfigurationUtils::defaultConfiguration(file.computeUnits);
    configuration.intraOpThreads = file.intraOpThreads;
    ModelHub::LoadedModels loaded =
        ModelHub::loadModels(*file.fallbackRepository, {file.path}, modelsRoot, configuration, std::nullopt,
                             DownloadConfig::default_(), progressHandler);
    auto found = loaded.find(file.path);
    // The fallback call may succeed without returning this file; that counts as not available too.
    if (found == loaded.end()) return nullptr;
    checkContract(plan, file, *found->second);
    logger.info("Loaded " + file.role + " model from HF repo");
    return found->second;
  } catch (...) {
    logger.warning(file.role + " model not available: " + describeError(std::current_exception()));
    return nullptr;
  }
}

}  // namespace

ModelBundle::ModelBundle(ModelBundlePlan plan, fs::path modelsRoot)
    : plan_(std::move(plan)), modelsRoot_(std::move(modelsRoot)) {}

// The loaded models are discarded after each call. Side files come last because a hub call may
// already have brought them, and only those still missing are then fetched one by one.
void ModelBundle::download(const ModelBundlePlan& plan, const fs::path& modelsRoot,
                           const ProgressHandler& progressHandler) {
  plan.validate();
  for (const auto& call : hubCalls(plan)) loadThroughHub(plan, call, modelsRoot, progressHandler);
  fetchMissingSideFiles(plan, modelsRoot);
}

// Can be called by itself, hence its own validation. Files already present are left alone, so
// after a failure a second call carries on with what is still missing. Optional side files are
// fetched like required ones.
void ModelBundle::fetchMissingSideFiles(const ModelBundlePlan& plan, const fs::path& modelsRoot) {
  plan.validate();
  const AppLogger logger(plan.logCategory);
  for (const BundleFile& file : plan.files) {
    if (isModel(file)) continue;
    const fs::path path = plan.folder(modelsRoot) / file.path;
    if (fs::exists(path)) continue;
    const std::string label = sideFileLabel(file.kind);
    logger.info(label + " " + file.path + " missing after model download; fetching directly");
    const platform::net::URL url = ModelRegistry::resolveModel(plan.repo.remotePath(), file.path);
    const std::string bytes = ModelHub::fetchFile(url, file.path, 4, 1.0);
    // The file's path may contain subfolders that do not exist yet, and the write needs its parent
    // directory. Levels already present are no error.
    fs::create_directories(path.parent_path());
    download::writeAtomically(path, bytes);
    logger.info("Downloaded " + download::lowercased(label) + " " + file.path + " (" +
                platform::system::byteCountText(bytes.size()) + ")");
  }
}

bool ModelBundle::isComplete(const ModelBundlePlan& plan, const fs::path& modelsRoot) {
  plan.validate();
  // With an error code, `exists` does not throw: a path that cannot be examined counts as missing
  // and the answer is false.
  std::error_code error;
  for (const BundleFile& file : plan.files) {
    // Optional files do not count, whereas required side files do, not only models.
    if (file.need == BundleFile::Need::optional) continue;
    if (!fs::exists(plan.folder(modelsRoot) / file.path, error)) return false;
  }
  return true;
}

// Goes beyond `isComplete` by loading each required model and checking its contract. It answers
// false for any exception, an invalid plan included, so callers need no try block. Optional models
// are not tried.
bool ModelBundle::isLoadable(const ModelBundlePlan& plan, const fs::path& modelsRoot) {
  try {
    const AppLogger logger(plan.logCategory);
    if (!isComplete(plan, modelsRoot)) {
      logger.info("Model validation failed: model files not found");
      return false;
    }
    platform::ml::MLModelConfiguration configuration;
    // The trial uses the CPU alone, whatever units the plan names, so the answer does not show
    // that a model also loads on the units `load` will ask for.
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    for (const BundleFile* file : requiredModels(plan)) {
      try {
        // The temporary pointer keeps the model alive until the check returns; this function holds
        // on to none of them.
        checkContract(plan, *file, *platform::ml::MLModel::load(plan.folder(modelsRoot) / file->path, configuration));
      } catch (const std::exception& error) {
        logger.error("Model validation failed: " + file->role + " - " + error.what());
        return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Builds the configuration from the file's own units and threads and passes it to the other
// overload, which loads directly from `folder` without the hub.
std::shared_ptr<platform::ml::MLModel> ModelBundle::loadFile(const BundleFile& file, const fs::path& folder,
                                                             std::optional<std::string> functionName) {
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = file.computeUnits;
  configuration.intraOpThreads = file.intraOpThreads;
  configuration.functionName = std::move(functionName);
  return loadFile(file, folder, configuration);
}

// The given configuration is used as it is: the units and threads in `file` are ignored here. With
// no plan at hand, the contract check names the file without its repository.
std::shared_ptr<platform::ml::MLModel> ModelBundle::loadFile(const BundleFile& file, const fs::path& folder,
                                                             const platform::ml::MLModelConfiguration& configuration) {
  auto model = platform::ml::MLModel::load(folder / file.path, configuration);
  if (file.contract) file.contract->check(model->modelDescription(), file.path);
  return model;
}

ModelBundle ModelBundle::load(const ModelBundlePlan& plan, const fs::path& modelsRoot,
                              const ProgressHandler& progressHandler) {
  plan.validate();
  const AppLogger logger(plan.logCategory);
  // The bundle keeps its own copy of the plan for later lookups, while the pointers in the hub
  // calls refer to the caller's plan, which must last until this function returns.
  ModelBundle bundle(plan, modelsRoot);
  for (const auto& call : hubCalls(plan)) {
    ModelHub::LoadedModels loaded = loadThroughHub(plan, call, modelsRoot, progressHandler);
    for (const BundleFile* file : call) {
      // `at` rather than `find`: a required model absent from the answer is an error, not a null
      // entry. An exception here or in the contract check discards the bundle, so a caller never
      // receives one with only part of its required models.
      bundle.models_[file->role] = loaded.at(file->path);
      checkContract(plan, *file, *bundle.models_[file->role]);
      logger.info("Loaded " + file->path + " with compute units: " + unitsName(file->computeUnits));
    }
  }
  for (const BundleFile& file : plan.files) {
    if (isModel(file) && file.need == BundleFile::Need::optional)
      bundle.models_[file.role] = loadOptional(plan, file, modelsRoot, progressHandler, logger);
  }
  return bundle;
}

// The plan resolves the role first. Null means that the plan knows the role but no model is held
// for it, either because an optional one could not be loaded or because the role belongs to a side
// file.
std::shared_ptr<platform::ml::MLModel> ModelBundle::model(std::string_view role) const {
  const BundleFile& file = plan_.file(role);
  auto found = models_.find(file.role);
  return found == models_.end() ? nullptr : found->second;
}

// Computed from the plan alone, without looking at the disk, so the file need not exist.
fs::path ModelBundle::path(std::string_view role) const { return plan_.folder(modelsRoot_) / plan_.file(role).path; }

}  // namespace corvane
