#pragma once
#include <filesystem>
#include <memory>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// The FSMN detector's two models: a preprocessor ("waveform" [1, n] → "features"
// [1, T, 400], frames of 10 ms) and a scorer ("feats" [1, B, 400] → "scores" [1, ≥T, C],
// class 0 being silence). Copies share the loaded models.
struct FsmnVadModels {
  std::shared_ptr<platform::ml::MLModel> preprocessor;
  std::shared_ptr<platform::ml::MLModel> scorer;

  static const AppLogger& logger();

  // The two compiled models of the repository "fsmn-vad": "Preprocessor" on the CPU and
  // "Scorer" on CPU and Neural Engine. Download, presence and load follow from it.
  static ModelBundlePlan bundlePlan();

  // The repository folder "fsmn-vad" under the models root, downloaded unless both
  // models are there already; `force` removes the folder first. Download errors pass
  // through.
  static std::filesystem::path download(bool force = false, const ProgressHandler& progressHandler = {});
  // Loads "FsmnVadPreprocessor" (on the CPU) and "FsmnVad" from `from`, each as a
  // compiled folder, or else compiled from its package. Throws ASRError::processingFailed
  // naming a model that is in neither form and DownloadError::incompatibleModel for one
  // that does not fit its contract; the model runtime's errors pass through.
  static FsmnVadModels load(const std::filesystem::path& from);
  static FsmnVadModels downloadAndLoad(const ProgressHandler& progressHandler = {});
  // Both compiled model folders exist in `at`.
  static bool modelsExist(const std::filesystem::path& at);

 private:
  static std::filesystem::path modelsRootDirectory();
  // The file's model, checked against its contract.
  static std::shared_ptr<platform::ml::MLModel> loadModel(const BundleFile& file, const std::filesystem::path& from);
  static std::shared_ptr<platform::ml::MLModel> loadModelFile(const BundleFile& file,
                                                              const std::filesystem::path& from);
};

}  // namespace corvane
