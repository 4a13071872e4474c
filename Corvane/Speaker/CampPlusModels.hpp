#pragma once
#include <filesystem>
#include <memory>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// The two CAM++ models: the preprocessor ("waveform" [1, n] → "features") and the
// network ("feats" → "embedding", 192 values), kept in the "campplus" folder of the
// models root.
struct CampPlusModels {
  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> model;

  // The preprocessor on the CPU, the network on the CPU and GPU, both required.
  static ModelBundlePlan bundlePlan();

  // The "campplus" folder, fetched from the hub unless both compiled models are
  // there (`force` deletes it first). The hub's errors pass through.
  static std::filesystem::path download(bool force = false, const ProgressHandler& progressHandler = {});
  // Each model from "<name>.mlmodelc", else compiled from "<name>.mlpackage"; throws
  // ASRError::processingFailed("CAM++ model not found: <name>") when neither exists,
  // and the loader's and compiler's errors.
  static CampPlusModels load(const std::filesystem::path& folder);
  static CampPlusModels downloadAndLoad(const ProgressHandler& progressHandler = {});
  // Both compiled model folders exist.
  static bool modelsExist(const std::filesystem::path& folder);
  // "<Application Support>/Corvane/Models" (the temporary directory's when there is
  // no application-support directory).
  static std::filesystem::path modelsRootDirectory();
};

}  // namespace corvane
