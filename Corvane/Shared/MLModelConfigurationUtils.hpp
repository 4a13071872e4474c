#pragma once
#include <filesystem>
#include <optional>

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

}  // namespace MLModelConfigurationUtils

// One prediction with exactly these arguments; the model's error passes through.
platform::ml::MLDictionaryFeatureProvider compatPrediction(platform::ml::MLModel& model,
                                                           const platform::ml::MLFeatureProvider& input,
                                                           const platform::ml::MLPredictionOptions& options);

}  // namespace corvane
