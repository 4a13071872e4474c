#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the Supertonic-3 synthesis engine's repository.
namespace corvane::ModelNames::Supertonic3 {

inline const std::string textEncoder = "TextEncoder", textEncoderFile = "TextEncoder.mlmodelc";
inline const std::string durationPredictor = "DurationPredictor", durationPredictorFile = "DurationPredictor.mlmodelc";
inline const std::string vectorEstimator = "VectorEstimator";
inline const std::string vocoder = "Vocoder", vocoderFile = "Vocoder.mlmodelc";
inline const std::string configFile = "tts.json", unicodeIndexerFile = "unicode_indexer.json";
inline const std::string variantsSubdir = "VectorEstimatorVariants";
const std::vector<int>& aneBuckets();
const NameSet& requiredModels();
const NameSet& sharedModelFiles();
const NameSet& companionFiles();
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix = std::nullopt,
                                std::optional<int> bucket = std::nullopt);
NameSet requiredFiles();
// The required files of Supertonic3Models::bundlePlan: "dyn-<precision>" one dynamic
// vector estimator, "ane-<precision>" one per bucket; any other text, or none, the default
// vector estimator.
NameSet requiredFiles(const std::optional<std::string>& veVariant);

}  // namespace corvane::ModelNames::Supertonic3
