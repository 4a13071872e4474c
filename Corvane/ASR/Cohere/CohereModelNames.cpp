#include "Corvane/ASR/Cohere/CohereModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::CohereTranscribe::requiredModels() {
  static const NameSet set{encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab};
  return set;
}

const NameSet& ModelNames::CohereTranscribe::requiredModelsLegacy() {
  static const NameSet set{encoderCompiledFile, decoderCacheExternalCompiledFile, vocab};
  return set;
}

NameSet RepositoryFiles::cohereTranscribe(const std::optional<std::string>&) {
  return ModelNames::CohereTranscribe::requiredModels();
}

}  // namespace corvane
