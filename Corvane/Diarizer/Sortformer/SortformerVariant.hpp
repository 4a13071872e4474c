#pragma once

// The Sortformer model variants and weight precisions. They sit apart from
// SortformerModelNames.hpp because SortformerConfig carries them while the names
// take that configuration.
namespace corvane::ModelNames::Sortformer {

enum class ModelPrecision { fp16, palettized };
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };

}  // namespace corvane::ModelNames::Sortformer
