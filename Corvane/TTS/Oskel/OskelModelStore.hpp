#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/TTS/Oskel/OskelVariant.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

// Owns one variant's loaded models: the encoder, loaded with the store, and the
// synthesizer of each frame bucket, loaded the first time a chunk needs it and then kept.
// Calls may come from several threads; each runs alone on the store, and predictions run
// outside it on the models it hands out.
class OskelModelStore {
 public:
  struct Synthesizer {
    std::shared_ptr<platform::ml::MLModel> model;
    int bucket = 0;  // the frames the model takes
  };

  OskelModelStore(OskelVariant variant, std::optional<std::filesystem::path> directory,
                  platform::ml::MLComputeUnits computeUnits);

  // Fetches the variant's models when any is missing and loads the encoder; returns at once
  // when it is loaded. Overlapping first calls download and load once. Throws the
  // downloader's errors, OskelError.modelFileNotFound and corruptedModel (also for a model
  // whose tensors do not fit what the synthesizer feeds and reads); after a failed load the
  // encoder stays unloaded and the next call starts again.
  void loadIfNeeded();
  // Throws OskelError.notInitialized when the encoder is not loaded.
  std::shared_ptr<platform::ml::MLModel> encoder() const;
  // The synthesizer of the smallest bucket of at least `frames` frames, loaded on first
  // request. Throws OskelError.durationOverflow above 2048 frames (before touching any
  // model), notInitialized before a load found the repository folder, and the bucket's
  // load errors (nothing cached, so a later call tries again).
  Synthesizer synthesizer(std::int64_t frames);
  // Drops the encoder and every bucket; the repository folder stays known, so buckets
  // load again on demand.
  void unload();

 private:
  std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& repoDirectory,
                                                   const BundleFile& file) const;

  AppLogger logger_;
  const OskelVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const ModelBundlePlan plan_;

  mutable std::mutex lock_;  // held for a whole call
  std::shared_ptr<platform::ml::MLModel> encoderModel_;
  std::map<int, std::shared_ptr<platform::ml::MLModel>> bucketModels_;
  std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace corvane
