#include "Corvane/ASR/Parakeet/Streaming/EouModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::ParakeetEOU::requiredModels() {
  static const NameSet set{encoderFile, decoderFile, jointFile, vocab};
  return set;
}

NameSet RepositoryFiles::parakeetEou(const std::optional<std::string>&) {
  return ModelNames::ParakeetEOU::requiredModels();
}

}  // namespace corvane
