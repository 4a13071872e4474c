#include "Corvane/Shared/MLModelConfigurationUtils.hpp"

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

platform::ml::MLDictionaryFeatureProvider compatPrediction(platform::ml::MLModel& model,
                                                           const platform::ml::MLFeatureProvider& input,
                                                           const platform::ml::MLPredictionOptions& options) {
  return model.prediction(input, options);
}

}  // namespace corvane
