#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Corvane/Diarizer/Sortformer/OfflineSortformerConfig.hpp"
#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The offline Sortformer model with its two inputs, allocated once and refilled for
// every window. Copies share them, so windows on copies must not overlap.
class OfflineSortformerModels {
 public:
  // Throws DiarizerError::memoryAllocationFailed when an input cannot be allocated.
  OfflineSortformerModels(const OfflineSortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                          double compilationDuration);

  // The precision's bundle: the one "Window model" of the `sortformer` repository (its
  // path is also the variant text handed to the hub), with what a window feeds it and
  // reads from it.
  static ModelBundlePlan bundlePlan(const OfflineSortformerConfig& config,
                                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

  // A compiled bundle (".mlmodelc") as it is, a model source compiled first. Both
  // loaders check the model against what a window feeds it:
  // DownloadError::incompatibleModel names the first tensor that does not fit.
  static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                      platform::ml::MLComputeUnits computeUnits);
  static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                     const std::optional<std::filesystem::path>& cacheDirectory,
                                                     platform::ml::MLComputeUnits computeUnits,
                                                     const ProgressHandler& progressHandler = {});

  const std::shared_ptr<platform::ml::MLModel>& mainModel() const { return mainModel_; }
  double compilationDuration() const { return compilationDuration_; }

  // One window: the first min(3072, validMelFrames) frames of `melTimeMajor`
  // (melFeatures values each), the rest of the window silent. Returns the model's
  // speaker activities, frame-major. Throws SortformerError::inferenceFailed when
  // the model gives none, or when `melTimeMajor` holds fewer frames than it says.
  std::vector<float> run(std::span<const float> melTimeMajor, std::int64_t validMelFrames) const;

 private:
  std::shared_ptr<platform::ml::MLModel> mainModel_;
  double compilationDuration_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::shared_ptr<platform::ml::MLMultiArray> melArray_, melLengthArray_;
};

}  // namespace corvane
