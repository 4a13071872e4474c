/*
 * Turns a precision into the encoder and decoder names and the set of files to fetch, taking that
 * set from CanaryModels::bundlePlan, which builds its names with the functions here, so the plan
 * and the file list stay in step.
 */
#include "Corvane/ASR/Canary/CanaryModelNames.hpp"

#include "Corvane/ASR/Canary/CanaryModels.hpp"
#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace {

std::string canarySuffix(CanaryPrecision precision) {
  // The plain names belong to fp16: it gets "Encoder", while int4 gets "EncoderInt4".
  return precision == CanaryPrecision::int4 ? "Int4" : precision == CanaryPrecision::int8 ? "Int8" : "";
}

}  // namespace

std::string ModelNames::Canary::encoderBaseName(CanaryPrecision precision) {
  return "Encoder" + canarySuffix(precision);
}
std::string ModelNames::Canary::decoderBaseName(CanaryPrecision precision) {
  return "Decoder" + canarySuffix(precision);
}

NameSet ModelNames::Canary::requiredModels(CanaryPrecision precision) {
  return CanaryModels::bundlePlan(precision).requiredFiles();
}

// "int8" and "fp16" name their precision; anything else (or nothing) is int4.
NameSet RepositoryFiles::canary(const std::optional<std::string>& variant) {
  return ModelNames::Canary::requiredModels(variant == "int8"   ? CanaryPrecision::int8
                                            : variant == "fp16" ? CanaryPrecision::fp16
                                                                : CanaryPrecision::int4);
}

}  // namespace corvane
