/*
 * Derives the three repositories' required files from their bundle plans, so a file added to a
 * plan is required without an edit here, and hands the sets to RepositoryFiles, whose functions
 * ignore their optional argument.
 */
#include "Corvane/TTS/VaroreDez/VaroreDezModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezModels.hpp"

namespace corvane {

namespace ModelNames {

namespace VaroreDez {
// Listed by hand rather than taken from the plan, so a new stage has to be added here too.
const NameSet& requiredCoreMLModels() {
  static const NameSet set{albert, postAlbert, alignment, prosody, noise, vocoder, tail};
  return set;
}
// Built once, on the first call, and shared by reference afterwards.
const NameSet& requiredModels() {
  static const NameSet set = VaroreDezModels::bundlePlan(VaroreDezVariant::english).requiredFiles();
  return set;
}
const NameSet& requiredModelsZh() {
  static const NameSet set = VaroreDezModels::bundlePlan(VaroreDezVariant::mandarin).requiredFiles();
  return set;
}
const NameSet& requiredModelsJa() {
  static const NameSet set = VaroreDezModels::bundlePlan(VaroreDezVariant::japanese).requiredFiles();
  return set;
}
}  // namespace VaroreDez

}  // namespace ModelNames

NameSet RepositoryFiles::varoreDez(const std::optional<std::string>&) {
  return ModelNames::VaroreDez::requiredModels();
}
NameSet RepositoryFiles::varoreDezZh(const std::optional<std::string>&) {
  return ModelNames::VaroreDez::requiredModelsZh();
}
NameSet RepositoryFiles::varoreDezJa(const std::optional<std::string>&) {
  return ModelNames::VaroreDez::requiredModelsJa();
}

}  // namespace corvane
