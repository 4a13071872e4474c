#pragma once

// The Sortformer variant and precision enumerations of the catalogue of names. They
// sit apart from ModelNames.hpp because the diarizer's SortformerConfig carries them
// while ModelNames takes that configuration.
namespace corvane::ModelNames::Sortformer {

enum class ModelPrecision { fp16, palettized };
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };

}  // namespace corvane::ModelNames::Sortformer
