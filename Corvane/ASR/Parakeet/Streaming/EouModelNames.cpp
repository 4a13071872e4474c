#include "Corvane/ASR/Parakeet/Streaming/EouModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

ModelBundlePlan ModelNames::ParakeetEOU::bundlePlan(StreamingChunkSize chunkSize,
                                                    platform::ml::MLComputeUnits computeUnits) {
  using Kind = BundleFile::Kind;
  using Need = BundleFile::Need;
  ModelBundlePlan plan{chunkSize.repo()};
  plan.logCategory = "StreamingEOU";
  plan.files = {{"Encoder", encoderFile, Kind::compiledModel, Need::required, computeUnits},
                {"Decoder", decoderFile, Kind::compiledModel, Need::required, computeUnits},
                {"Joint", jointFile, Kind::compiledModel, Need::required, computeUnits},
                {"Fused decoder", fusedFile, Kind::compiledModel, Need::optional, computeUnits},
                {"Vocabulary", vocab, Kind::vocabulary, Need::required}};
  return plan;
}

const NameSet& ModelNames::ParakeetEOU::requiredModels() {
  static const NameSet set = bundlePlan(StreamingChunkSize::ms160).requiredFiles();
  return set;
}

NameSet RepositoryFiles::parakeetEou(const std::optional<std::string>&) {
  return ModelNames::ParakeetEOU::requiredModels();
}

}  // namespace corvane
