#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the CTC keyword-spotting repositories (110M and 0.6B).
namespace corvane::ModelNames::CTC {

inline const std::string melSpectrogram = "MelSpectrogram", melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline const std::string audioEncoder = "AudioEncoder", audioEncoderPath = "AudioEncoder.mlmodelc";
inline const std::string vocabularyPath = "vocab.json", tokenizerPath = "tokenizer.json";
const NameSet& requiredModels();

}  // namespace corvane::ModelNames::CTC
