/*
 * Names the files of the unified model repository and declares the functions that choose among
 * them by precision, streaming context or variant.
 */
#pragma once
#include <optional>
#include <string>

#include "Corvane/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the unified recognizer's repository.
namespace corvane::ModelNames::ParakeetUnified {

// The fp16 names carry no precision marker; the int8 ones differ from them by "_int8".
inline const std::string streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline const std::string streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline const std::string offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline const std::string offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline const std::string decoderFile = "parakeet_unified_decoder.mlmodelc";
inline const std::string jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
// Both are in the required set, though the bundle plan loads just the vocabulary.
inline const std::string vocab = "vocab.json", metadata = "metadata.json";
// Composes the name for a given context suffix, where the constants above are fixed to 70_13_13.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix);
std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
// Variants starting "offline" add the offline encoder ("...fp16" the 16-bit one).
NameSet requiredModels(const std::optional<std::string>& variant);

}  // namespace corvane::ModelNames::ParakeetUnified
