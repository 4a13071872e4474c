/*
 * Supplies the set of model files to fetch, covering both precisions; the optional argument of
 * `paraformer` has no effect on it.
 */
#include "Corvane/ASR/Paraformer/ParaformerModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::ParaformerZh::requiredModels() {
  static const NameSet set{preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File};
  return set;
}

NameSet RepositoryFiles::paraformer(const std::optional<std::string>&) {
  return ModelNames::ParaformerZh::requiredModels();
}

}  // namespace corvane
