#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerModelNames.hpp"

namespace corvane {

// The set is built once, on the first call, and every caller shares that instance.
const NameSet& ModelNames::OfflineDiarizer::requiredModels() {
  static const NameSet set{segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters};
  return set;
}

}  // namespace corvane
