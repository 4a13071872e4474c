/*
 * Spells the bundle, vocabulary and voice file names as paths below a repository's folder, for the
 * bundle plan and the required-file sets to draw on.
 */
#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the staged Kokoro synthesis engine's three repositories (English,
// Mandarin, Japanese).
namespace corvane::ModelNames::VaroreDez {

inline const std::string albert = "KokoroAlbert.mlmodelc", postAlbert = "KokoroPostAlbert.mlmodelc",
                         alignment = "KokoroAlignment.mlmodelc", prosody = "KokoroProsody.mlmodelc",
                         noise = "KokoroNoise_v2.mlmodelc", vocoder = "KokoroVocoder.mlmodelc",
                         tail = "KokoroTail.mlmodelc";
inline const std::string vocab = "vocab.json";
// The bundle plan builds the default voice's path from the variant instead, so these must be kept
// equal to what it yields for each language.
inline const std::string defaultVoiceFile = "af_heart.bin", defaultVoiceFileZh = "voices/zf_001.bin",
                         defaultVoiceFileJa = "voices/jf_alpha.bin";
inline const std::string g2pwModelZh = "g2pw/g2pw.mlmodelc";
const NameSet& requiredCoreMLModels();
const NameSet& requiredModels();
const NameSet& requiredModelsZh();
const NameSet& requiredModelsJa();

}  // namespace corvane::ModelNames::VaroreDez
