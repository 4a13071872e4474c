/*
 * Names the engine's model files and derives the required set from the bundle plan, once, on first
 * use. The plan takes its paths from the names here, so both stay in step.
 */
#include "Corvane/TTS/Oskel/OskelModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/TTS/Oskel/OskelModels.hpp"

namespace corvane {

std::string ModelNames::Oskel::synthesizerFile(int frames) {
  return "synthesizer_f" + std::to_string(frames) + ".mlmodelc";
}

// Both variants hold the same nine files.
const NameSet& ModelNames::Oskel::requiredModels() {
  static const NameSet set = OskelModels::bundlePlan(OskelVariant::micro).requiredFiles();
  return set;
}

NameSet RepositoryFiles::oskel(const std::optional<std::string>&) { return ModelNames::Oskel::requiredModels(); }

}  // namespace corvane
