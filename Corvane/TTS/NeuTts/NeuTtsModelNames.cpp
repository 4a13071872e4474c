#include "Corvane/TTS/NeuTts/NeuTtsModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::NeuTts::requiredModels() {
  static const NameSet set{prefillFile, decodeFile, codecFile};
  return set;
}

NameSet RepositoryFiles::neuTts(const std::optional<std::string>&) { return ModelNames::NeuTts::requiredModels(); }

}  // namespace corvane
