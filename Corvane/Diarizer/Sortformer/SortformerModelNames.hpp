/*
 * Declares the mapping from variants and precisions to bundle paths, together with the default
 * choices. Callers that leave out the precision get fp16, while the overload taking a
 * configuration follows that configuration's precision.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerVariant.hpp"
#include "Corvane/Shared/Download/NameSet.hpp"

// The files of the Sortformer repository: one bundle per variant and precision, and
// the configuration each variant's model was built for.
namespace corvane::ModelNames::Sortformer {

inline const std::string modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
// Written out by hand, this equals fileName(defaultVariant). Changing defaultVariant, the fp16
// directory or the variant's name means changing this text too.
inline const std::string defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
// Not one of the variants, so allVariants() does not list it; offlineBundle() adds the directory
// and extension.
inline const std::string offlineModelName = "SortformerOffline_v2.1";
const std::vector<Variant>& allVariants();
std::optional<ModelPrecision> modelPrecision(const std::string& rawValue);
std::string rawValue(ModelPrecision precision);
std::string subdirectory(ModelPrecision precision);
std::string name(Variant variant);
std::string fileName(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::string bundle(Variant variant, ModelPrecision precision = ModelPrecision::fp16);
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);
SortformerConfig defaultConfiguration(Variant variant);
bool isCompatible(Variant variant, const SortformerConfig& config);
NameSet requiredModels();

}  // namespace corvane::ModelNames::Sortformer
