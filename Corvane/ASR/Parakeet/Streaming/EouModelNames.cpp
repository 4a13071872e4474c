/*
 * Takes the recognizer's download set from its bundle plan, so the list of files is kept in one
 * place.
 */
#include "Corvane/ASR/Parakeet/Streaming/EouModelNames.hpp"

#include "Corvane/ASR/Parakeet/Streaming/EouModels.hpp"
#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::ParakeetEOU::requiredModels() {
  // Built on the first call; the chunk size does not affect the paths.
  static const NameSet set = EouModels::bundlePlan(StreamingChunkSize::ms160).requiredFiles();
  return set;
}

NameSet RepositoryFiles::parakeetEou(const std::optional<std::string>&) {
  return ModelNames::ParakeetEOU::requiredModels();
}

}  // namespace corvane
