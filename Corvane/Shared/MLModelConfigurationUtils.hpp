#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Corvane/Shared/Download/Repo.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLPredictionOptions.hpp"

namespace corvane {

namespace MLModelConfigurationUtils {

// The given compute units with low-precision accumulation allowed.
platform::ml::MLModelConfiguration defaultConfiguration(platform::ml::MLComputeUnits computeUnits);

// "<Application Support>/Corvane/Models", plus the repository's folder when one is
// given. Only builds the path.
std::filesystem::path defaultModelsDirectory(std::optional<Repo> repo = std::nullopt);

// The models root of `defaultModelsDirectory()`, or "<temporary>/Corvane/Models" when
// there is no home to hold an application-support folder.
std::filesystem::path modelsRootOrTemporary();

// The model `name` in `folder` with `configuration`: "<name>.mlmodelc" when it is there,
// else "<name>.mlpackage" compiled into a temporary folder that goes once the model is
// in memory; null when neither exists. Compile and load errors pass through.
std::shared_ptr<platform::ml::MLModel> loadCompiledOrPackage(const std::filesystem::path& folder,
                                                             const std::string& name,
                                                             const platform::ml::MLModelConfiguration& configuration);

}  // namespace MLModelConfigurationUtils

// One prediction with exactly these arguments; the model's error passes through.
platform::ml::MLDictionaryFeatureProvider compatPrediction(platform::ml::MLModel& model,
                                                           const platform::ml::MLFeatureProvider& input,
                                                           const platform::ml::MLPredictionOptions& options);

}  // namespace corvane
