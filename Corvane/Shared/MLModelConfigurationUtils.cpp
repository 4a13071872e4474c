/*
 * Builds model configurations and model folder paths, and loads a model from disk by name. Loading
 * prefers the compiled form and otherwise compiles the package first, which costs a compilation on
 * every such call because the result is not kept. The functions share no state.
 */
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

#include <system_error>

#include "platform/system/Directories.hpp"

namespace corvane {

platform::ml::MLModelConfiguration MLModelConfigurationUtils::defaultConfiguration(
    platform::ml::MLComputeUnits computeUnits) {
  platform::ml::MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = computeUnits;
  return configuration;
}

std::filesystem::path MLModelConfigurationUtils::defaultModelsDirectory(std::optional<Repo> repo) {
  std::filesystem::path directory = platform::system::applicationSupportDirectory() / "Corvane" / "Models";
  if (repo) directory /= repo->folderName();
  return directory;
}

std::filesystem::path MLModelConfigurationUtils::modelsRootOrTemporary() {
  // The home directory is checked before the default path is built, so that path is used only when
  // a home exists.
  if (platform::system::homeDirectory().empty()) return std::filesystem::temp_directory_path() / "Corvane" / "Models";
  return defaultModelsDirectory();
}

std::shared_ptr<platform::ml::MLModel> MLModelConfigurationUtils::loadCompiledOrPackage(
    const std::filesystem::path& folder, const std::string& name,
    const platform::ml::MLModelConfiguration& configuration) {
  namespace fs = std::filesystem;
  using platform::ml::MLModel;
  std::error_code ignored;
  const fs::path compiled = folder / (name + ".mlmodelc");
  // A compiled model wins even when a package lies beside it; if it fails to load, the error
  // passes on and the package is not tried.
  if (fs::exists(compiled, ignored)) return MLModel::load(compiled, configuration);
  const fs::path package = folder / (name + ".mlpackage");
  if (!fs::exists(package, ignored)) return nullptr;
  // Stays outside the try block because the cleanup needs the path this call returns.
  const fs::path temporary = MLModel::compileModel(package);
  try {
    auto model = MLModel::load(temporary, configuration);
    // Deletes the folder around the compiled model, not just the model, so that folder must hold
    // nothing else of value. The error code keeps a failed deletion from discarding a loaded
    // model.
    fs::remove_all(temporary.parent_path(), ignored);
    return model;
  } catch (...) {
    fs::remove_all(temporary.parent_path(), ignored);
    throw;
  }
}

platform::ml::MLDictionaryFeatureProvider compatPrediction(platform::ml::MLModel& model,
                                                           const platform::ml::MLFeatureProvider& input,
                                                           const platform::ml::MLPredictionOptions& options) {
  return model.prediction(input, options);
}

}  // namespace corvane
