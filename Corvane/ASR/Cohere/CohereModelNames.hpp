/*
 * Spells the file names of the encoder, both decoders and the vocabulary, each model once bare and
 * once with its compiled ending, and declares one required set per decoder variant.
 */
#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the Cohere recognizer's repository.
namespace corvane::ModelNames::CohereTranscribe {

inline const std::string encoder = "cohere_encoder", encoderCompiledFile = "cohere_encoder.mlmodelc";
inline const std::string decoderCacheExternal = "cohere_decoder_cache_external",
                         decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline const std::string decoderCacheExternalV2 = "cohere_decoder_cache_external_v2",
                         decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline const std::string vocab = "vocab.json";
// The files of the v2 decoder's bundle; the legacy set holds those of v1.
const NameSet& requiredModels();
const NameSet& requiredModelsLegacy();

}  // namespace corvane::ModelNames::CohereTranscribe
