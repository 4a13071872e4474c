/*
 * Holds the names under which the offline diarizer's files are looked up. Each of the four models
 * has a bare name plus a file and a path constant, which are equal here, while the PLDA parameters
 * are a single JSON file with one constant.
 */
#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the offline diarizer's models in the `diarizer` repository (variant
// "offline").
namespace corvane::ModelNames::OfflineDiarizer {

inline const std::string segmentation = "Segmentation", segmentationFile = "Segmentation.mlmodelc",
                         segmentationPath = "Segmentation.mlmodelc";
inline const std::string fbank = "FBank", fbankFile = "FBank.mlmodelc", fbankPath = "FBank.mlmodelc";
inline const std::string embedding = "Embedding", embeddingFile = "Embedding.mlmodelc",
                         embeddingPath = "Embedding.mlmodelc";
inline const std::string pldaRho = "PldaRho", pldaRhoFile = "PldaRho.mlmodelc", pldaRhoPath = "PldaRho.mlmodelc";
inline const std::string pldaParameters = "plda-parameters.json";
const NameSet& requiredModels();

}  // namespace corvane::ModelNames::OfflineDiarizer
