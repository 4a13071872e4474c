/*
 * Derives the required files of both decoder variants from their bundle plans, so the required
 * sets follow any change to a plan; each set is built on first use and kept.
 */
#include "Corvane/ASR/Cohere/CohereModelNames.hpp"

#include "Corvane/ASR/Cohere/CohereModels.hpp"
#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::CohereTranscribe::requiredModels() {
  static const NameSet set = CohereModels::bundlePlan(CohereDecoderVariant::v2).requiredFiles();
  return set;
}

const NameSet& ModelNames::CohereTranscribe::requiredModelsLegacy() {
  static const NameSet set = CohereModels::bundlePlan(CohereDecoderVariant::v1).requiredFiles();
  return set;
}

// The argument is ignored: the answer is the v2 set in every case.
NameSet RepositoryFiles::cohereTranscribe(const std::optional<std::string>&) {
  return ModelNames::CohereTranscribe::requiredModels();
}

}  // namespace corvane
