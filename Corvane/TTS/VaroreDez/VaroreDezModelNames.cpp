#include "Corvane/TTS/VaroreDez/VaroreDezModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace ModelNames {

namespace VaroreDez {
const NameSet& requiredCoreMLModels() {
  static const NameSet set{albert, postAlbert, alignment, prosody, noise, vocoder, tail};
  return set;
}
namespace {
NameSet withExtras(std::initializer_list<std::string> extras) {
  NameSet set = requiredCoreMLModels();
  set.insert(extras);
  return set;
}
}  // namespace
const NameSet& requiredModels() {
  static const NameSet set = withExtras({vocab, defaultVoiceFile});
  return set;
}
const NameSet& requiredModelsZh() {
  static const NameSet set = withExtras({vocab, defaultVoiceFileZh, g2pwModelZh});
  return set;
}
const NameSet& requiredModelsJa() {
  static const NameSet set = withExtras({vocab, defaultVoiceFileJa});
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
