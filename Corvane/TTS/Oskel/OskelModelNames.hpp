#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the Oskel synthesis engine's two repositories (micro and nano).
namespace corvane::ModelNames::Oskel {

inline const std::string encoderFile = "encoder.mlmodelc";
std::string synthesizerFile(int frames);
const NameSet& requiredModels();

}  // namespace corvane::ModelNames::Oskel
