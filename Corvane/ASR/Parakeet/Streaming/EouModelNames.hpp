#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the end-of-utterance streaming recognizer's repositories (one per
// chunk size).
namespace corvane::ModelNames::ParakeetEOU {

inline const std::string encoder = "streaming_encoder", encoderFile = "streaming_encoder.mlmodelc";
inline const std::string decoder = "decoder", decoderFile = "decoder.mlmodelc";
inline const std::string joint = "joint_decision", jointFile = "joint_decision.mlmodelc";
inline const std::string fusedFile = "decoder_joint_decision_fused.mlmodelc";
inline const std::string vocab = "vocab.json";

// The required files of EouModels::bundlePlan (the same for every chunk size).
const NameSet& requiredModels();

}  // namespace corvane::ModelNames::ParakeetEOU
