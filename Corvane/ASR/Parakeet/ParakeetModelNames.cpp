/*
 * Tells which files each version of the batch recognizer needs, always by asking
 * AsrModels::bundlePlan for that version and taking the plan's required files. Sets that depend on
 * the version alone are built once and kept, while the v3 set is built on each call because it
 * varies with the encoder precision. The RepositoryFiles functions offer the same sets under one
 * common signature.
 */
#include "Corvane/ASR/Parakeet/ParakeetModelNames.hpp"

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

std::string rawValue(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int8 ? "int8" : "int4";
}

// Inverse of the function above; the match is exact, so "INT8" gives none.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecision(const std::string& rawValue) {
  if (rawValue == "int8") return ParakeetEncoderPrecision::int8;
  if (rawValue == "int4") return ParakeetEncoderPrecision::int4;
  return std::nullopt;
}

std::string encoderFileName(ParakeetEncoderPrecision precision) {
  return precision == ParakeetEncoderPrecision::int8 ? ModelNames::ASR::encoderFile : ModelNames::ASR::encoderInt4File;
}

namespace ModelNames {

const NameSet& ASR::requiredModels() {
  // Built on the first call, and the reference stays valid afterwards.
  static const NameSet set = AsrModels::bundlePlan(AsrModelVersion::v2).requiredFiles();
  return set;
}

const NameSet& ASR::requiredModelsFused() {
  static const NameSet set = AsrModels::bundlePlan(AsrModelVersion::tdtCtc110m).requiredFiles();
  return set;
}

NameSet ASR::requiredModelsV3(ParakeetEncoderPrecision precision) {
  return AsrModels::bundlePlan(AsrModelVersion::v3, precision).requiredFiles();
}

std::string ASR::vocabulary(Repo) { return vocabularyFile; }

const NameSet& TDTJa::requiredModels() {
  static const NameSet set = AsrModels::bundlePlan(AsrModelVersion::tdtJa).requiredFiles();
  return set;
}

}  // namespace ModelNames

// The batch recognizer's rows of the repository table; only v3 reads a variant.
NameSet RepositoryFiles::parakeetV2(const std::optional<std::string>&) { return ModelNames::ASR::requiredModels(); }
// Only "int4" selects the int4 encoder; no variant, or an unknown one, falls back to int8.
NameSet RepositoryFiles::parakeetV3(const std::optional<std::string>& variant) {
  return ModelNames::ASR::requiredModelsV3(variant == "int4" ? ParakeetEncoderPrecision::int4
                                                             : ParakeetEncoderPrecision::int8);
}
NameSet RepositoryFiles::parakeetTdtCtc110m(const std::optional<std::string>&) {
  return ModelNames::ASR::requiredModelsFused();
}
NameSet RepositoryFiles::parakeetJa(const std::optional<std::string>&) { return ModelNames::TDTJa::requiredModels(); }

}  // namespace corvane
