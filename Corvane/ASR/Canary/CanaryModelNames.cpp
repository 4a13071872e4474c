#include "Corvane/ASR/Canary/CanaryModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

NameSet ModelNames::Canary::requiredModels(CanaryPrecision precision) {
  const std::string suffix = precision == CanaryPrecision::int4   ? "Int4"
                             : precision == CanaryPrecision::int8 ? "Int8"
                                                                  : "";
  return {preprocessorFile, projectionFile, "Encoder" + suffix + ".mlmodelc", "Decoder" + suffix + ".mlmodelc",
          vocabularyFile};
}

// "int8" and "fp16" name their precision; anything else (or nothing) is int4.
NameSet RepositoryFiles::canary(const std::optional<std::string>& variant) {
  return ModelNames::Canary::requiredModels(variant == "int8"   ? CanaryPrecision::int8
                                            : variant == "fp16" ? CanaryPrecision::fp16
                                                                : CanaryPrecision::int4);
}

}  // namespace corvane
