/*
 * Builds the names of the Supertonic-3 repository's files and the sets of files a load needs. The
 * fixed sets are function-local statics, built on first call and handed out by reference. The set
 * for a variant is derived from the bundle plan, which in turn uses the naming functions here, so
 * the files fetched and the files loaded follow one naming rule.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3ModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Models.hpp"

namespace corvane {

namespace ModelNames {

namespace Supertonic3 {
const std::vector<int>& aneBuckets() {
  static const std::vector<int> buckets{128, 256, 512};
  return buckets;
}
const NameSet& requiredModels() {
  static const NameSet set{textEncoderFile, durationPredictorFile, "VectorEstimator.mlmodelc", vocoderFile};
  return set;
}
const NameSet& sharedModelFiles() {
  static const NameSet set{textEncoderFile, durationPredictorFile, vocoderFile};
  return set;
}
const NameSet& companionFiles() {
  static const NameSet set{configFile, unicodeIndexerFile};
  return set;
}
// The bucket goes before the precision: suffix "int4" with bucket 256 gives
// "VectorEstimator_L256_int4", and the suffix alone "VectorEstimator_int4".
std::string vectorEstimatorName(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
  std::string name = vectorEstimator;
  if (bucket) name += "_L" + std::to_string(*bucket);
  if (precisionSuffix) name += "_" + *precisionSuffix;
  return name;
}
std::string vectorEstimatorFile(const std::optional<std::string>& precisionSuffix, std::optional<int> bucket) {
  const std::string file = vectorEstimatorName(precisionSuffix, bucket) + ".mlmodelc";
  // Only the plain model sits at the repository's root.
  if (!precisionSuffix && !bucket) return file;
  return variantsSubdir + "/" + file;
}
NameSet requiredFiles() {
  NameSet set = requiredModels();
  set.insert(companionFiles().begin(), companionFiles().end());
  return set;
}
NameSet requiredFiles(const std::optional<std::string>& veVariant) {
  return Supertonic3Models::bundlePlan(veVariant).requiredFiles();
}
}  // namespace Supertonic3

}  // namespace ModelNames

NameSet RepositoryFiles::supertonic3(const std::optional<std::string>& variant) {
  return ModelNames::Supertonic3::requiredFiles(variant);
}

}  // namespace corvane
