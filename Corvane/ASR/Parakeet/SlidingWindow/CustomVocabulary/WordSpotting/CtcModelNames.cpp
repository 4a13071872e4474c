/*
 * Gives the set of the two model bundles that the CTC repositories require; the vocabulary and
 * tokenizer files are not in it.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::CTC::requiredModels() {
  static const NameSet set{melSpectrogramPath, audioEncoderPath};
  return set;
}

NameSet RepositoryFiles::parakeetCtc(const std::optional<std::string>&) { return ModelNames::CTC::requiredModels(); }

}  // namespace corvane
