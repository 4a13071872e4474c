#pragma once
#include <string>

#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the grapheme-to-phoneme models: the English Kokoro ones (repository
// `kokoro`) and the multilingual one.
namespace corvane::ModelNames {

namespace G2P {
inline const std::string encoder = "G2PEncoder", encoderFile = "G2PEncoder.mlmodelc";
inline const std::string decoder = "G2PDecoder", decoderFile = "G2PDecoder.mlmodelc";
inline const std::string vocabulary = "g2p_vocab", vocabularyFile = "g2p_vocab.json";
// The English lexicon (LexiconAssetCache), beside the word model in the Kokoro folder.
inline const std::string lexiconFile = "us_lexicon_cache.json";
const NameSet& requiredModels();
}  // namespace G2P

namespace MultilingualG2P {
inline const std::string encoder = "MultilingualG2PEncoder", encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline const std::string decoder = "MultilingualG2PDecoder", decoderFile = "MultilingualG2PDecoder.mlmodelc";
const NameSet& requiredModels();
}  // namespace MultilingualG2P

}  // namespace corvane::ModelNames
