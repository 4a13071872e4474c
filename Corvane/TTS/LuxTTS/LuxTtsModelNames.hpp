#pragma once
#include <optional>
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the LuxTTS synthesis engine's repository: one folder per variant.
namespace corvane::ModelNames::LuxTts {

inline const std::string gpuVariant = "gpu", aneVariant = "ane";
inline const std::string tokensFile = "tokens.txt", configFile = "config.json";
inline const std::string vocoder282File = "vocoder/Vocoder282.mlmodelc", vocoder555File = "vocoder/Vocoder555.mlmodelc";
std::string textEncoderFile(const std::string& variant);
std::string fmDecoderFile(const std::string& variant);
// Reads CORVANE_LUXTTS_VARIANT at each call.
std::optional<std::string> variantOverride();
std::string defaultVariant();
NameSet requiredFiles(const std::optional<std::string>& variant = std::nullopt);

}  // namespace corvane::ModelNames::LuxTts
