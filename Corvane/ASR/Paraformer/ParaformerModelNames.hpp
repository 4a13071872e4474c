/*
 * Keeps the recognizer's file names in one place for the bundle plan and the download list. Being
 * inline, each name is a single object shared by all sources that include it.
 */
#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the Mandarin Paraformer recognizer's repository.
namespace corvane::ModelNames::ParaformerZh {

inline const std::string preprocessor = "ParaformerPreprocessor", preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline const std::string encoder = "ParaformerEncoder", encoderFile = "ParaformerEncoder.mlmodelc";
// Only the encoder and decoder have an int8 form; both precisions share the other models.
inline const std::string encoderInt8 = "ParaformerEncoder_int8", encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline const std::string cifAlphas = "ParaformerCifAlphas", cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline const std::string decoder = "ParaformerDecoder", decoderFile = "ParaformerDecoder.mlmodelc";
inline const std::string decoderInt8 = "ParaformerDecoder_int8", decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline const std::string vocabularyFile = "vocab.json";
const NameSet& requiredModels();

}  // namespace corvane::ModelNames::ParaformerZh
