/*
 * Builds the set of the two compiled model files once and gives `RepositoryFiles` callers a copy,
 * whatever argument they pass.
 */
#include "Corvane/Speaker/CampPlusModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::CampPlus::requiredModels() {
  static const NameSet set{preprocessorFile, modelFile};
  return set;
}

NameSet RepositoryFiles::campPlus(const std::optional<std::string>&) { return ModelNames::CampPlus::requiredModels(); }

}  // namespace corvane
