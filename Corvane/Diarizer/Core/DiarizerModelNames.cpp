#include "Corvane/Diarizer/Core/DiarizerModelNames.hpp"

#include "Corvane/Diarizer/Core/DiarizerModels.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModelNames.hpp"
#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::Diarizer::requiredModels() {
  static const NameSet set = DiarizerModels::bundlePlan().requiredFiles();
  return set;
}

// One repository serves both pipelines: the variant "offline" selects the offline one.
NameSet RepositoryFiles::diarizer(const std::optional<std::string>& variant) {
  return variant == "offline" ? ModelNames::OfflineDiarizer::requiredModels() : ModelNames::Diarizer::requiredModels();
}

}  // namespace corvane
