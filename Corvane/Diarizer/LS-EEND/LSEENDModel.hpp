#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Corvane/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "Corvane/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Corvane/Diarizer/LS-EEND/LseendModelNames.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

// One compiled LS-EEND model (a variant at a step size) with its self-description.
// Several diarizers may share one; its lock runs their predictions one at a time.
class LSEENDModel {
 public:
  // The bundle of a variant at a step size: the one "Model" of the variant's
  // repository, at its path inside the repository folder, with what a prediction feeds
  // it and reads from it. Its sizes stay named: they are the model's own description
  // (its "config" metadata), which a load reads and checks the model against.
  static ModelBundlePlan bundlePlan(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                    platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly);

  // Loads a compiled bundle and decodes the "config" JSON of its creator metadata.
  // Throws LSEENDError::initializationFailed when there is none or it describes no
  // usable model; JSON errors pass through. The model is then checked against what a
  // prediction feeds it and reads from it in that description's sizes:
  // DownloadError::incompatibleModel names the first tensor that does not fit.
  LSEENDModel(const std::filesystem::path& modelURL, platform::ml::MLComputeUnits computeUnits);

  // The variant's bundle from the cache under `cacheDirectory` (the models root when
  // absent), downloaded first when it is not there.
  static std::shared_ptr<LSEENDModel> loadFromHuggingFace(
      ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
      const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::cpuOnly,
      const ProgressHandler& progressHandler = {});

  const LSEENDMetadata& metadata() const { return metadata_; }

  // One prediction on the input's chunk and state (updated in place). Returns
  // (chunkSize − warm-up) rows of maxSpeakers probabilities, frame-major; empty
  // when the whole chunk is warm-up.
  std::vector<float> predict(LSEENDInput& input) const;

 private:
  std::shared_ptr<platform::ml::MLModel> model_;
  LSEENDMetadata metadata_;
  mutable std::mutex mutex_;
};

}  // namespace corvane
