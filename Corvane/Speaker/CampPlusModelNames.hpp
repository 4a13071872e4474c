#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the CAM++ speaker-embedding repository.
namespace corvane::ModelNames::CampPlus {

inline const std::string preprocessor = "CamPlusPreprocessor", preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline const std::string model = "CamPlusPlus", modelFile = "CamPlusPlus.mlmodelc";
const NameSet& requiredModels();

}  // namespace corvane::ModelNames::CampPlus
