#include "Corvane/VAD/VadModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::VAD::requiredModels() {
  static const NameSet set{sileroVadFile};
  return set;
}

const NameSet& ModelNames::FsmnVad::requiredModels() {
  static const NameSet set{preprocessorFile, scorerFile};
  return set;
}

NameSet RepositoryFiles::sileroVad(const std::optional<std::string>&) { return ModelNames::VAD::requiredModels(); }
NameSet RepositoryFiles::fsmnVad(const std::optional<std::string>&) { return ModelNames::FsmnVad::requiredModels(); }

}  // namespace corvane
