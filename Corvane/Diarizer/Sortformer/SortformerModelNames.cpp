/*
 * Builds the repository paths of the Sortformer bundles from a variant and a precision. The
 * precision picks the directory, the variant picks the file name, and fileName() joins them, which
 * the bundle lookups and the download set then reuse. Questions about a variant's geometry are
 * passed on to the presets of SortformerConfig.
 */
#include "Corvane/Diarizer/Sortformer/SortformerModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace ModelNames {

namespace Sortformer {
// A variant missing from this list is also missing from requiredModels(), even if name() knows it.
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> variants{Variant::fastV2,       Variant::fastV2_1,      Variant::balancedV2,
                                             Variant::balancedV2_1, Variant::highContextV2, Variant::highContextV2_1,
                                             Variant::efficientV2_1};
  return variants;
}
// Inverse of rawValue(): the match is exact and case-sensitive, so "FP16" gives nullopt.
std::optional<ModelPrecision> modelPrecision(const std::string& rawValue) {
  if (rawValue == "fp16") return ModelPrecision::fp16;
  if (rawValue == "palettized") return ModelPrecision::palettized;
  return std::nullopt;
}
std::string rawValue(ModelPrecision precision) { return precision == ModelPrecision::fp16 ? "fp16" : "palettized"; }
std::string subdirectory(ModelPrecision precision) {
  return precision == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}
std::string name(Variant variant) {
  switch (variant) {
    case Variant::fastV2:
      return "Sortformer_v2";
    case Variant::fastV2_1:
      return "Sortformer_v2.1";
    case Variant::balancedV2:
      return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1:
      return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2:
      return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1:
      return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1:
      return "SortformerEfficient_v2.1";
  }
  // Only a value outside the enumerators gets here.
  return {};
}
// For example, balancedV2_1 with palettized gives
// "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision) {
  return subdirectory(precision) + "/" + name(variant) + ".mlmodelc";
}
std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }
// Uses the configuration's own precision, not the fp16 default of the other overload. A
// configuration without a variant has no bundle, which the model loader reports as an error.
std::optional<std::string> bundle(const SortformerConfig& config) {
  if (!config.modelVariant) return std::nullopt;
  return fileName(*config.modelVariant, config.precision);
}
std::string offlineBundle(ModelPrecision precision) {
  return subdirectory(precision) + "/" + offlineModelName + ".mlmodelc";
}

SortformerConfig defaultConfiguration(Variant variant) { return SortformerConfig::preset(variant); }

bool isCompatible(Variant variant, const SortformerConfig& config) {
  return SortformerConfig::preset(variant).isCompatible(config);
}

// Palettized bundles and the offline model are left out, so they have to be requested by path.
NameSet requiredModels() {
  NameSet set;
  for (Variant variant : allVariants()) set.insert(fileName(variant, ModelPrecision::fp16));
  return set;
}
}  // namespace Sortformer

}  // namespace ModelNames

// Without a variant, every variant's fp16 bundle; a variant text is itself a bundle path.
NameSet RepositoryFiles::sortformer(const std::optional<std::string>& variant) {
  // The text is passed on unchecked and must already be a full path within the repository, as
  // bundle() returns it.
  if (variant) return {*variant};
  return ModelNames::Sortformer::requiredModels();
}

}  // namespace corvane
