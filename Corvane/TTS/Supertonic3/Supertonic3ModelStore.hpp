#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Formats.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

// Owns the engine's loaded models and its configuration: the text encoder, duration
// predictor and vocoder, and the vector estimator of the chosen option (one dynamic model,
// or fixed-length buckets of 128, 256 and 512 frames loaded on first use). Calls may come
// from several threads; each runs alone on the store, and predictions run outside it on
// the models it hands out.
class Supertonic3ModelStore {
 public:
  struct VectorEstimatorChoice {
    std::shared_ptr<platform::ml::MLModel> model;
    int paddedLength = 0;  // the latent length the model expects
  };

  Supertonic3ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits,
                        Supertonic3VectorEstimator vectorEstimator);

  // Fetches the variant's files when missing, reads "tts.json" (kept at the defaults,
  // with a warning, when it does not decode) and loads the stage models. Returns at once
  // when the text encoder is loaded. Throws the downloader's errors,
  // Supertonic3Error.modelFileNotFound and corruptedModel, and DownloadError.incompatibleModel
  // for a model that does not fit what the synthesizer feeds and reads (Supertonic3Models);
  // models loaded before a failure stay.
  void loadIfNeeded();
  // Throw Supertonic3Error.notInitialized when not loaded.
  std::shared_ptr<platform::ml::MLModel> textEncoder() const;
  std::shared_ptr<platform::ml::MLModel> durationPredictor() const;
  std::shared_ptr<platform::ml::MLModel> vocoder() const;
  // The dynamic model with L, or the first bucket of at least L frames (loaded and kept on
  // first request). Throws notInitialized, inferenceFailed ("vector_estimator") when L
  // exceeds 512 with buckets, and the bucket's load errors.
  VectorEstimatorChoice vectorEstimator(int latentLength);
  // Throw notInitialized before a load found the repository folder.
  std::filesystem::path repoDir() const;
  std::filesystem::path unicodeIndexerURL() const;
  // Drops every model; the folder and configuration stay.
  void unload();
  Supertonic3Config config() const;

 private:
  // The plan's model of `role` (the model's name), with its compute units, checked against
  // its contract.
  std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& repoDirectory,
                                                   const std::string& role) const;
  // The vector estimator's name for `bucket`, or the dynamic one's.
  std::string vectorEstimatorRole(std::optional<int> bucket = std::nullopt) const;

  AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const Supertonic3VectorEstimator veOption_;
  const ModelBundlePlan plan_;

  mutable std::mutex lock_;  // held for a whole call
  std::optional<std::filesystem::path> repoDirectory_;
  std::shared_ptr<platform::ml::MLModel> textEncoderModel_, durationPredictorModel_, vocoderModel_,
      vectorEstimatorModel_;
  std::map<int, std::shared_ptr<platform::ml::MLModel>> bucketModels_;
  Supertonic3Config config_ = Supertonic3Config::defaults();
};

}  // namespace corvane
