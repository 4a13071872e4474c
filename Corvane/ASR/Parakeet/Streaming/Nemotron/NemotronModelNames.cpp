/*
 * Supplies the sets of file names that are downloaded for the English and the multilingual
 * recognizer.
 */
#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::NemotronStreaming::requiredModels() {
  static const NameSet set{preprocessorFile, encoderInt8File, decoderFile, jointFile,
                           decoderJointFile, tokenizer,       metadata};
  return set;
}

// Returns a copy of the shared set; the argument has no effect on it.
NameSet RepositoryFiles::nemotronStreaming(const std::optional<std::string>&) {
  return ModelNames::NemotronStreaming::requiredModels();
}

// The multilingual repository's own set: its variants are downloaded folder by folder.
NameSet RepositoryFiles::nemotronMultilingual(const std::optional<std::string>&) {
  namespace names = ModelNames::NemotronMultilingualStreaming;
  // Bare names, without a variant's folder; NemotronModels::multilingualPlan joins the folder to
  // the names it uses.
  return {names::preprocessorFile,
          names::encoderFile,
          names::decoderFile,
          names::jointFile,
          names::decoderJointFile,
          names::decoderJointNoEncProjFile,
          names::jointNoEncProjBatchedFile};
}

}  // namespace corvane
