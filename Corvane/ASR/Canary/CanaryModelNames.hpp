#pragma once
#include <string>

#include "Corvane/ASR/Canary/CanaryPrecision.hpp"
#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the Canary recognizer's repository.
namespace corvane::ModelNames::Canary {

inline const std::string preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string projection = "Projection", projectionFile = "Projection.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
// "Encoder" / "Decoder" followed by the precision's suffix ("Int4", none, "Int8").
std::string encoderBaseName(CanaryPrecision precision);
std::string decoderBaseName(CanaryPrecision precision);
// The five files of a precision: the models' bundles and the vocabulary.
NameSet requiredModels(CanaryPrecision precision);

}  // namespace corvane::ModelNames::Canary
