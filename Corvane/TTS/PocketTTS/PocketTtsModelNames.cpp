/*
 * Answers which files a PocketTTS pack must have by asking the bundle plan and cutting the pack's
 * folder from its paths, so the names follow the plan.
 */
#include "Corvane/TTS/PocketTTS/PocketTtsModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModels.hpp"

namespace corvane {

namespace ModelNames {

namespace PocketTTS {
std::string flowlmStepFileFor(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File;
}
NameSet requiredModels() { return requiredModels(PocketTtsPrecision::fp16); }
NameSet requiredModels(PocketTtsPrecision precision) { return requiredModels(precision, PocketTtsModelPlacement::gpu); }
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  // Every pack holds the same entries; the plan names them inside the pack's folder.
  const PocketTtsLanguage language = PocketTtsLanguage::english;
  // "v2.1/english" has 12 characters and the slash makes 13, so
  // "v2.1/english/cond_prefill.mlmodelc" is cut to "cond_prefill.mlmodelc".
  const std::size_t packPrefix = language.repoSubdirectory().size() + 1;
  NameSet names;
  for (const std::string& path : PocketTtsModels::bundlePlan(language, precision, placement).requiredFiles())
    names.insert(path.substr(packPrefix));
  return names;
}
}  // namespace PocketTTS

}  // namespace ModelNames

NameSet RepositoryFiles::pocketTts(const std::optional<std::string>&) {
  // The argument is ignored; the answer is the fp16 set for the gpu placement.
  return ModelNames::PocketTTS::requiredModels();
}

}  // namespace corvane
