/*
 * Derives each detector's set of required files from its bundle plan, so no second list needs
 * upkeep. Each set is built once, on first use, and the `RepositoryFiles` functions return copies,
 * ignoring their argument.
 */
#include "Corvane/VAD/VadModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/VAD/FsmnVadModels.hpp"
#include "Corvane/VAD/VadManager.hpp"

namespace corvane {

const NameSet& ModelNames::VAD::requiredModels() {
  static const NameSet set = VadManager::bundlePlan().requiredFiles();
  return set;
}

const NameSet& ModelNames::FsmnVad::requiredModels() {
  static const NameSet set = FsmnVadModels::bundlePlan().requiredFiles();
  return set;
}

NameSet RepositoryFiles::sileroVad(const std::optional<std::string>&) { return ModelNames::VAD::requiredModels(); }
NameSet RepositoryFiles::fsmnVad(const std::optional<std::string>&) { return ModelNames::FsmnVad::requiredModels(); }

}  // namespace corvane
