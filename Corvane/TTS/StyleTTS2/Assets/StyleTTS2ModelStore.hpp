#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/ModelBundlePlan.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

// Owns the StyleTTS2 stage models: the eight default ones (StyleTTS2Models::bundlePlan),
// loaded once, and the BERT and sampler models of the token buckets 64, 128 and 256, each
// fetched and loaded the first time a synthesis needs it and then kept. Calls may come
// from several threads; each runs alone on the store (a download included), and
// predictions run outside it on the models it hands out.
class StyleTTS2ModelStore {
 public:
  StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, platform::ml::MLComputeUnits computeUnits);
  ~StyleTTS2ModelStore();

  // Fetches missing default models, then loads the eight in order, keeping each as it
  // loads. Returns at once when the text encoder is loaded. Throws the downloader's errors,
  // StyleTTS2Error.modelFileNotFound, and corruptedModel for a model that does not load or
  // does not fit what the synthesizer feeds and reads (its contract).
  void loadIfNeeded();

  // The default stage models; StyleTTS2Error.notInitialized when not loaded.
  std::shared_ptr<platform::ml::MLModel> textEncoder() const;
  std::shared_ptr<platform::ml::MLModel> bert() const;
  std::shared_ptr<platform::ml::MLModel> refEncoder() const;
  std::shared_ptr<platform::ml::MLModel> fusedDiffusionSampler() const;
  std::shared_ptr<platform::ml::MLModel> durationPredictor() const;
  std::shared_ptr<platform::ml::MLModel> fusedF0nHarSource() const;
  std::shared_ptr<platform::ml::MLModel> decoderPre() const;
  std::shared_ptr<platform::ml::MLModel> decoderUpsample() const;

  // Up to 57 tokens the default model (notInitialized when not loaded); beyond, the
  // bucket's model, fetched and loaded on first request (notInitialized before a load found
  // the model folder). Throws noBucketAvailable above 256 tokens and the bucket's
  // download and load errors.
  std::shared_ptr<platform::ml::MLModel> bertModel(int tokenCount);
  std::shared_ptr<platform::ml::MLModel> samplerModel(int tokenCount);

  // The smallest bucket of at least `tokenCount` tokens; noBucketAvailable when none.
  static int resolveBucket(int tokenCount);
  // notInitialized until a load found the model folder.
  std::filesystem::path repoDir() const;
  // Drops every model; the model folder stays known, so buckets can load again.
  void unload();

 private:
  std::shared_ptr<platform::ml::MLModel> defaultModel(const std::string& role) const;
  std::shared_ptr<platform::ml::MLModel> bucketModel(int tokenCount, const std::string& role);
  std::shared_ptr<platform::ml::MLModel> loadModel(const std::filesystem::path& folder, const BundleFile& file) const;

  AppLogger logger_{"StyleTTS2ModelStore"};
  const std::optional<std::filesystem::path> directory_;
  const platform::ml::MLComputeUnits computeUnits_;

  mutable std::mutex lock_;  // held for a whole call
  std::optional<std::filesystem::path> repoDirectory_;
  std::map<std::string, std::shared_ptr<platform::ml::MLModel>> defaultModels_;  // by stage role
  // By bucket, then role ("bert", "fused_diffusion_sampler").
  std::map<int, std::map<std::string, std::shared_ptr<platform::ml::MLModel>>> bucketModels_;
};

}  // namespace corvane
