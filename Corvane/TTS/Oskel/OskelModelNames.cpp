#include "Corvane/TTS/Oskel/OskelModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

std::string ModelNames::Oskel::synthesizerFile(int frames) {
  return "synthesizer_f" + std::to_string(frames) + ".mlmodelc";
}

const NameSet& ModelNames::Oskel::requiredModels() {
  static const NameSet set = [] {
    NameSet names{encoderFile};
    for (int frames : {256, 384, 512, 640, 768, 896, 1024, 2048}) names.insert(synthesizerFile(frames));
    return names;
  }();
  return set;
}

NameSet RepositoryFiles::oskel(const std::optional<std::string>&) { return ModelNames::Oskel::requiredModels(); }

}  // namespace corvane
