#include "Corvane/TTS/PocketTTS/PocketTtsModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace ModelNames {

namespace PocketTTS {
std::string flowlmStepFileFor(PocketTtsPrecision precision) {
  return precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File;
}
NameSet requiredModels() {
  return {condPrefillFile, flowlmStepFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
}
NameSet requiredModels(PocketTtsPrecision precision) { return requiredModels(precision, PocketTtsModelPlacement::gpu); }
NameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  switch (placement) {
    case PocketTtsModelPlacement::gpu:
      return {condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
    case PocketTtsModelPlacement::ane:
      return {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir};
    case PocketTtsModelPlacement::aneState:
      return {pocketStateFile, mimiDecoderFile, constantsBinDir};
  }
  return {};
}
}  // namespace PocketTTS

}  // namespace ModelNames

NameSet RepositoryFiles::pocketTts(const std::optional<std::string>&) {
  return ModelNames::PocketTTS::requiredModels();
}

}  // namespace corvane
