/*
 * Derives the required file set from the NeuTTS bundle plan once, on first call, and serves it to
 * both lookups here.
 */
#include "Corvane/TTS/NeuTts/NeuTtsModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/TTS/NeuTts/NeuTtsModels.hpp"

namespace corvane {

const NameSet& ModelNames::NeuTts::requiredModels() {
  static const NameSet set = NeuTtsModels::bundlePlan().requiredFiles();
  return set;
}

NameSet RepositoryFiles::neuTts(const std::optional<std::string>&) { return ModelNames::NeuTts::requiredModels(); }

}  // namespace corvane
