#include "Corvane/ASR/Parakeet/Streaming/Nemotron/NemotronModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

const NameSet& ModelNames::NemotronStreaming::requiredModels() {
  static const NameSet set{preprocessorFile, encoderInt8File, decoderFile, jointFile,
                           decoderJointFile, tokenizer,       metadata};
  return set;
}

NameSet RepositoryFiles::nemotronStreaming(const std::optional<std::string>&) {
  return ModelNames::NemotronStreaming::requiredModels();
}

// The multilingual repository's own set: its variants are downloaded folder by folder.
NameSet RepositoryFiles::nemotronMultilingual(const std::optional<std::string>&) {
  return {"preprocessor.mlmodelc",
          "encoder.mlmodelc",
          "decoder.mlmodelc",
          "joint.mlmodelc",
          "decoder_joint.mlmodelc",
          "decoder_joint_noencproj.mlmodelc",
          "joint_noencproj_batched.mlmodelc"};
}

}  // namespace corvane
