#include "Corvane/Diarizer/Sortformer/SortformerModelNames.hpp"

#include "Corvane/Shared/Download/RepositoryFiles.hpp"

namespace corvane {

namespace ModelNames {

namespace Sortformer {
const std::vector<Variant>& allVariants() {
  static const std::vector<Variant> variants{Variant::fastV2,       Variant::fastV2_1,      Variant::balancedV2,
                                             Variant::balancedV2_1, Variant::highContextV2, Variant::highContextV2_1,
                                             Variant::efficientV2_1};
  return variants;
}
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
  return {};
}
std::string fileName(Variant variant, ModelPrecision precision) {
  return subdirectory(precision) + "/" + name(variant) + ".mlmodelc";
}
std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }
std::optional<std::string> bundle(const SortformerConfig& config) {
  if (!config.modelVariant) return std::nullopt;
  return fileName(*config.modelVariant, config.precision);
}
std::string offlineBundle(ModelPrecision precision) {
  return subdirectory(precision) + "/" + offlineModelName + ".mlmodelc";
}

namespace {
struct VariantShape {
  std::int64_t chunkLen, chunkRightContext, fifoLen, spkcacheUpdatePeriod, inputWindow;
};
VariantShape shape(Variant variant) {
  switch (variant) {
    case Variant::fastV2:
    case Variant::fastV2_1:
      return {6, 7, 40, 31, 112};
    case Variant::balancedV2:
    case Variant::balancedV2_1:
      return {6, 7, 188, 144, 112};
    case Variant::highContextV2:
    case Variant::highContextV2_1:
      return {340, 40, 40, 340, 3048};
    case Variant::efficientV2_1:
      return {25, 7, 40, 31, 264};
  }
  return {};
}
}  // namespace

SortformerConfig defaultConfiguration(Variant variant) {
  const VariantShape s = shape(variant);
  SortformerConfig config;
  config.modelVariant = variant;
  config.precision = ModelPrecision::fp16;
  config.numSpeakers = 4;
  config.preEncoderDims = 512;
  config.subsamplingFactor = 8;
  config.chunkLen = s.chunkLen;
  config.chunkLeftContext = 1;
  config.chunkRightContext = s.chunkRightContext;
  config.fifoLen = s.fifoLen;
  config.spkcacheLen = 188;
  config.spkcacheUpdatePeriod = s.spkcacheUpdatePeriod;
  config.spkcacheSilFramesPerSpk = 3;
  config.debugMode = false;
  config.sampleRate = 16000;
  config.melWindow = 400;
  config.melStride = 160;
  config.melFeatures = 128;
  config.silenceThreshold = 0.2f;
  config.predScoreThreshold = 0.25f;
  config.scoresBoostLatest = 0.05f;
  config.strongBoostRate = 0.75f;
  config.weakBoostRate = 1.5f;
  config.minPosScoresRate = 0.5f;
  config.maxIndex = 99999;
  return config;
}

bool isCompatible(Variant variant, const SortformerConfig& config) {
  const VariantShape s = shape(variant);
  // Out-of-range values cannot describe a real model window: they never fit.
  std::int64_t context = 0, window = 0;
  if (__builtin_add_overflow(config.chunkLen, config.chunkLeftContext, &context) ||
      __builtin_add_overflow(context, config.chunkRightContext, &context) ||
      __builtin_mul_overflow(context, config.subsamplingFactor, &window))
    return false;
  return window == s.inputWindow && config.fifoLen == s.fifoLen && config.spkcacheLen == 188;
}

NameSet requiredModels() {
  NameSet set;
  for (Variant variant : allVariants()) set.insert(fileName(variant, ModelPrecision::fp16));
  return set;
}
}  // namespace Sortformer

}  // namespace ModelNames

// Without a variant, every variant's fp16 bundle; a variant text is itself a bundle path.
NameSet RepositoryFiles::sortformer(const std::optional<std::string>& variant) {
  if (variant) return {*variant};
  return ModelNames::Sortformer::requiredModels();
}

}  // namespace corvane
