#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane {

// The streaming Sortformer model with its six inputs, allocated once for the
// configuration's geometry and refilled at every step. Copies share the model and
// the arrays, so steps on copies must not overlap (the diarizer runs them under its
// lock).
class SortformerModels {
 public:
  // The streaming geometry the model was exported with (its creator metadata).
  struct EmbeddedConfig {
    std::int64_t chunkLen, chunkLeftContext, chunkRightContext, fifoLen, spkcacheLen;
    bool operator==(const EmbeddedConfig&) const = default;
  };
  struct MainModelOutput {
    std::vector<float> predictions;
    std::vector<float> chunkEmbeddings;
    // Valid pre-encoder frames in chunkEmbeddings.
    std::int64_t chunkLength = 0;
  };

  // Throws DiarizerError::memoryAllocationFailed when an input cannot be allocated.
  SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                   double compilationDuration);

  // The configured variant's bundle: the one "Main model" of the `sortformer` repository
  // (the variant's path is also the variant text handed to the hub), with what a step
  // feeds it and reads from it in `config`'s geometry. Throws
  // SortformerError::modelLoadFailed for a configuration without a variant.
  static ModelBundlePlan bundlePlan(const SortformerConfig& config,
                                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

  // Compiles the model source at `mainModelPath` and loads it; without compute units,
  // recommendedComputeUnits(config). Both loaders check the model against what a step
  // feeds it in `config`'s geometry: DownloadError::incompatibleModel names the first
  // tensor that does not fit.
  static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                               std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
  // The configured variant's bundle from the cache, downloaded when missing, under the
  // hub's recovery policy. Throws SortformerError::modelLoadFailed for a configuration
  // without a variant, before any download.
  static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                              const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                              std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt,
                                              const ProgressHandler& progressHandler = {});

  // The large half-precision high-context heads stay on the CPU on machines under
  // 8 GiB, where compiling them for the Neural Engine takes minutes; everything else
  // asks for all units.
  static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
  static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                              double physicalMemoryBytes);
  // CPU and Neural Engine when the CI variable is set, all units otherwise.
  static platform::ml::MLModelConfiguration defaultConfiguration();

  const std::shared_ptr<platform::ml::MLModel>& mainModel() const { return mainModel_; }
  double compilationDuration() const { return compilationDuration_; }
  std::optional<EmbeddedConfig> embeddedConfig() const;

  // One streaming step: `chunk` mel frames (frame-major, melFeatures each), the cache
  // and FIFO rows (preEncoderDims each) and their valid counts. Shorter inputs are
  // zero-padded, longer ones cut to the arrays made at construction. Throws
  // SortformerError::inferenceFailed for a model without the expected outputs.
  MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength, std::span<const float> spkcache,
                               std::int64_t spkcacheLength, std::span<const float> fifo, std::int64_t fifoLength) const;

 private:
  std::shared_ptr<platform::ml::MLModel> mainModel_;
  double compilationDuration_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::shared_ptr<platform::ml::MLMultiArray> chunkArray_, fifoArray_, spkcacheArray_;
  std::shared_ptr<platform::ml::MLMultiArray> chunkLengthArray_, fifoLengthArray_, spkcacheLengthArray_;
};

}  // namespace corvane
