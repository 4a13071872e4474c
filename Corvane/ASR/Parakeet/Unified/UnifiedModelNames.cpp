/*
 * Builds the encoder file names for a precision and maps a repository variant to the set of files
 * it needs, which RepositoryFiles exposes to the download code.
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace ModelNames::ParakeetUnified {

// The suffix "70_13_13" with int8 gives the same name as streamingEncoderInt8File.
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, const std::string& contextSuffix) {
  return "parakeet_unified_encoder_streaming_" + contextSuffix +
         (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}

std::string offlineEncoderFile(UnifiedEncoderPrecision precision) {
  return precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File;
}

NameSet requiredModels(const std::optional<std::string>& variant) {
  NameSet set{decoderFile, jointDecisionFile, vocab, metadata};
  // Without an "offline" prefix the set names no encoder, as for the streaming variants (none or
  // "fp16").
  if (!variant || !variant->starts_with("offline")) return set;
  // "offline-fp16" picks the fp16 file; plain "offline" falls to int8.
  set.insert(variant->ends_with("fp16") ? offlineEncoderFp16File : offlineEncoderInt8File);
  return set;
}

}  // namespace ModelNames::ParakeetUnified

NameSet RepositoryFiles::parakeetUnified(const std::optional<std::string>& variant) {
  return ModelNames::ParakeetUnified::requiredModels(variant);
}

}  // namespace corvane
