#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the NeuTTS synthesis engine's repository.
namespace corvane::ModelNames::NeuTts {

inline const std::string prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline const std::string decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline const std::string codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline const std::string tokenizerFile = "tokenizer.json";
// The three bundles: the required files of NeuTtsModels::bundlePlan.
const NameSet& requiredModels();

}  // namespace corvane::ModelNames::NeuTts
