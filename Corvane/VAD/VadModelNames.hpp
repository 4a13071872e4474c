#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the two voice-activity detectors' repositories.
namespace corvane::ModelNames {

namespace VAD {
inline const std::string sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline const std::string sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const NameSet& requiredModels();
}  // namespace VAD

namespace FsmnVad {
inline const std::string preprocessor = "FsmnVadPreprocessor", preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline const std::string scorer = "FsmnVad", scorerFile = "FsmnVad.mlmodelc";
const NameSet& requiredModels();
}  // namespace FsmnVad

}  // namespace corvane::ModelNames
