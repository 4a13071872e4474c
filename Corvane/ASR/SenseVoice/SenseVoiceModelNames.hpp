#pragma once
#include <optional>
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the SenseVoice recognizer's repository.
namespace corvane::ModelNames::SenseVoice {

inline const std::string preprocessor = "SenseVoicePreprocessor", preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline const std::string encoder = "SenseVoiceSmall", encoderFile = "SenseVoiceSmall.mlmodelc";
inline const std::string encoderInt8 = "SenseVoiceSmall_int8", encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline const std::string encoderFp32 = "SenseVoiceSmall_fp32", encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const NameSet& requiredModels();
// "int8" and "fp32" pick their encoder; any other text, or none, the default one.
NameSet requiredModels(const std::optional<std::string>& precision);

}  // namespace corvane::ModelNames::SenseVoice
