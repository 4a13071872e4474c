#pragma once
// The chunked diarizer's two models, the speaker segmentation ("audio" [1, 1, 160000]
// → "segments" [1, F, 7]) and the speaker embedding ("waveform" [3, 160000] and "mask"
// [3, F] → "embedding", rows of 256), with the time it took to get them. They come
// from the `diarizer` repository of the model hub into the model cache, or from two
// compiled-model folders the caller names.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "Corvane/Diarizer/Core/DiarizerModelNames.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

struct DiarizerModels {
  struct Role {
    static constexpr std::string_view segmentation = "Segmentation", embedding = "Embedding";
  };

  std::shared_ptr<platform::ml::MLModel> segmentationModel;
  std::shared_ptr<platform::ml::MLModel> embeddingModel;
  // Wall-clock seconds of the call that produced the models, download included.
  double compilationDuration;

  // The bundle: both models required, loaded with `computeUnits` in one call to the hub.
  static ModelBundlePlan bundlePlan(platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

  // Finds the models in `to` (default: defaultModelsDirectory()) or downloads them
  // there, and loads them with the configuration's compute units under the model
  // hub's recovery policy. The hub works on the repository's cache folder inside the
  // parent of `to`. Throws the hub's errors unchanged, and
  // DiarizerError::modelDownloadFailed when a model is missing from what it loaded.
  static DiarizerModels download(const std::optional<std::filesystem::path>& to = std::nullopt,
                                 const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                 const ProgressHandler& progressHandler = {});
  static DiarizerModels load(const std::optional<std::filesystem::path>& from = std::nullopt,
                             const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                             const ProgressHandler& progressHandler = {});
  static DiarizerModels downloadIfNeeded(
      const std::optional<std::filesystem::path>& to = std::nullopt,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progressHandler = {});
  // Two compiled models by path, nothing cached or downloaded; the first failure to
  // load passes through, and a model that does not fit its contract in `bundlePlan` is
  // DownloadError::incompatibleModel naming the tensor.
  static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                             const std::filesystem::path& localEmbeddingModel,
                             const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);

  // Low-precision accumulation allowed; CPU and Neural Engine when the environment has
  // "CI" (any value), all compute units otherwise.
  static platform::ml::MLModelConfiguration defaultConfiguration();
  // "<models root>/speaker-diarization".
  static std::filesystem::path defaultModelsDirectory();
  static const NameSet& requiredModelNames();
};

// A name only.
enum class CoreMLDiarizer {};

}  // namespace corvane
