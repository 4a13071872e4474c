#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the chunked diarizer's models in the `diarizer` repository.
namespace corvane::ModelNames::Diarizer {

inline const std::string segmentation = "pyannote_segmentation", segmentationFile = "pyannote_segmentation.mlmodelc";
inline const std::string embedding = "wespeaker_v2", embeddingFile = "wespeaker_v2.mlmodelc";
const NameSet& requiredModels();

}  // namespace corvane::ModelNames::Diarizer
