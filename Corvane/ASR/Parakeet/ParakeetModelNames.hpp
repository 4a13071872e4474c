#pragma once
#include <optional>
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"
#include "Corvane/Shared/Download/Repo.hpp"

namespace corvane {

// The encoder precision of the v3 bundle; the other versions have one encoder.
enum class ParakeetEncoderPrecision { int8, int4 };
std::string rawValue(ParakeetEncoderPrecision precision);
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecision(const std::string& rawValue);
std::string encoderFileName(ParakeetEncoderPrecision precision);

// The file names of the batch recognizer's bundles. Which of them a version loads,
// with which compute units, is its plan (AsrModels::bundlePlan); the required sets
// below are that plan's.
namespace ModelNames {

namespace ASR {
inline const std::string preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoder = "Encoder", encoderFile = "Encoder.mlmodelc";
inline const std::string decoder = "Decoder", decoderFile = "Decoder.mlmodelc";
inline const std::string joint = "JointDecision", jointFile = "JointDecision.mlmodelc";
inline const std::string ctcHead = "CtcHead", ctcHeadFile = "CtcHead.mlmodelc";
inline const std::string jointV3File = "JointDecisionv3.mlmodelc";
inline const std::string encoderInt4File = "EncoderInt4.mlmodelc";
inline const std::string vocabularyFile = "parakeet_vocab.json";
// v2
const NameSet& requiredModels();
// tdtCtc110m
const NameSet& requiredModelsFused();
NameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// The vocabulary file, whatever the repository.
std::string vocabulary(Repo repo);
}  // namespace ASR

namespace TDTJa {
inline const std::string preprocessor = "Preprocessor", preprocessorFile = "Preprocessor.mlmodelc";
inline const std::string encoder = "Encoder", encoderFile = "Encoder.mlmodelc";
inline const std::string decoder = "Decoderv2", decoderFile = "Decoderv2.mlmodelc";
inline const std::string joint = "Jointerv2", jointFile = "Jointerv2.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const NameSet& requiredModels();
}  // namespace TDTJa

}  // namespace ModelNames
}  // namespace corvane
