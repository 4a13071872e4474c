#pragma once
// Everything the offline diarizer loads from disk: the segmentation, filter-bank,
// embedding and PLDA projection models of the `diarizer` repository's "offline"
// variant, and the PLDA psi vector of its "plda-parameters.json".
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

struct OfflineDiarizerModels {
  struct Role {
    static constexpr std::string_view segmentation = "Segmentation", fbank = "FBank", embedding = "Embedding",
                                      pldaRho = "PldaRho", pldaParameters = "PLDA parameters";
  };

  // Copies share the loaded models.
  std::shared_ptr<platform::ml::MLModel> segmentationModel;
  std::shared_ptr<platform::ml::MLModel> fbankModel;
  std::shared_ptr<platform::ml::MLModel> embeddingModel;
  std::shared_ptr<platform::ml::MLModel> pldaRhoModel;
  std::vector<double> pldaPsi;
  // Seconds spent in `load`, download included, up to the end of reading psi.
  double compilationDuration = 0;

  // The bundle: segmentation, embedding and PLDA models on `computeUnits`, the
  // filter bank always on the CPU, and the PLDA parameters file; each model through
  // the hub in a call of its own (its own progress run and recovery).
  static ModelBundlePlan bundlePlan(platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

  // The speech library's models root; the repository folder lies inside it.
  static std::filesystem::path defaultModelsDirectory();

  // Finds the models in `directory` (the models root; default
  // defaultModelsDirectory()) or downloads them there, loads them with the
  // configuration's compute units (all without one) and reads psi. Throws the hub's
  // errors unchanged, OfflineDiarizationError::modelNotLoaded naming the first
  // model missing from what the hub loaded, and the errors of loadPLDAPsi.
  static OfflineDiarizerModels load(
      const std::optional<std::filesystem::path>& directory = std::nullopt,
      const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
      const ProgressHandler& progressHandler = {});

  // psi from the first "plda-parameters.json" found in `directory`, its
  // "speaker-diarization", "speaker-diarization-coreml" or
  // "speaker-diarization-offline" folder: the little-endian 32-bit floats of
  // tensors.psi.data_base64. Throws OfflineDiarizationError::processingFailed when no
  // file is found, the path or the Base64 text is not there, or fewer than 4 bytes
  // decode; read and parse errors pass through: a file over 32 MB, and JSON nested
  // deeper than 8 levels or holding more than 131,072 values (twice a 256 × 256
  // matrix written out as numbers), are refused as such.
  static std::vector<double> loadPLDAPsi(const std::filesystem::path& directory);
};

}  // namespace corvane
