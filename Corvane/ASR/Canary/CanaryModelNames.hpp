#pragma once
#include <string>

#include "Corvane/ASR/Canary/CanaryPrecision.hpp"
#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the Canary recognizer's repository.
namespace corvane::ModelNames::Canary {

inline const std::string preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string projection = "Projection", projectionFile = "Projection.mlmodelc";
inline const std::string encoder = "Encoder", encoderInt4 = "EncoderInt4", encoderInt8 = "EncoderInt8";
inline const std::string decoder = "Decoder", decoderInt4 = "DecoderInt4", decoderInt8 = "DecoderInt8";
inline const std::string vocabularyFile = "vocab.json";
// The encoder and decoder bundles carry the precision's suffix ("Int4", none, "Int8").
NameSet requiredModels(CanaryPrecision precision);

}  // namespace corvane::ModelNames::Canary
