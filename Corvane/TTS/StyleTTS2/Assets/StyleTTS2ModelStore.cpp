/*
 * Loads the speech synthesis stage models from disk and hands them out as shared pointers looked
 * up by role name. loadIfNeeded comes first: it records the model folder and fills the default
 * map, and both the accessors and bucket loading depend on that. Requests by token count go to the
 * default map or to a per-bucket map that fills on demand. One mutex guards the folder and both
 * maps, so a method that takes it must not call another that does.
 */
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include <chrono>

#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Models.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

StyleTTS2ModelStore::~StyleTTS2ModelStore() = default;

void StyleTTS2ModelStore::loadIfNeeded() {
  std::lock_guard guard(lock_);
  if (defaultModels_.contains("text_encoder")) return;
  const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_);
  // Recorded before the loop, so repoDir and bucket loading already have the folder even if one of
  // the loads below throws.
  repoDirectory_ = folder;
  logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  for (const BundleFile& file : StyleTTS2Models::bundlePlan(computeUnits_).files)
    defaultModels_[file.role] = loadModel(folder, file);
  logger_.info("StyleTTS2 default models loaded in " + StringUtils::formatted("%.2f", secondsSince(start)) + "s");
}

// Takes no lock itself: loadIfNeeded and bucketModel call it with lock_ held, and locking the
// non-recursive mutex again here would deadlock.
std::shared_ptr<MLModel> StyleTTS2ModelStore::loadModel(const fs::path& folder, const BundleFile& file) const {
  const fs::path path = folder / file.path;
  std::error_code error;
  // The error_code overload does not throw, so a path that cannot be examined is reported as a
  // missing file too.
  if (!fs::exists(path, error)) throw StyleTTS2Error::modelFileNotFound(file.path);
  std::shared_ptr<MLModel> model;
  try {
    model = ModelBundle::loadFile(file, folder);
  } catch (const std::exception& failure) {
    throw StyleTTS2Error::corruptedModel(file.path, failure.what());
  }
  logger_.info("Loaded " + file.path);
  return model;
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::defaultModel(const std::string& role) const {
  std::lock_guard guard(lock_);
  const auto found = defaultModels_.find(role);
  if (found == defaultModels_.end()) throw StyleTTS2Error::notInitialized();
  return found->second;
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::textEncoder() const { return defaultModel("text_encoder"); }
std::shared_ptr<MLModel> StyleTTS2ModelStore::bert() const { return defaultModel("bert"); }
std::shared_ptr<MLModel> StyleTTS2ModelStore::refEncoder() const { return defaultModel("ref_encoder"); }
std::shared_ptr<MLModel> StyleTTS2ModelStore::fusedDiffusionSampler() const {
  return defaultModel("fused_diffusion_sampler");
}
std::shared_ptr<MLModel> StyleTTS2ModelStore::durationPredictor() const { return defaultModel("duration_predictor"); }
std::shared_ptr<MLModel> StyleTTS2ModelStore::fusedF0nHarSource() const { return defaultModel("fused_f0n_har_source"); }
std::shared_ptr<MLModel> StyleTTS2ModelStore::decoderPre() const { return defaultModel("decoder_pre"); }
std::shared_ptr<MLModel> StyleTTS2ModelStore::decoderUpsample() const { return defaultModel("decoder_upsample"); }

int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
  // Returning the first match gives the smallest fit only while bucketTokenSizes is in ascending
  // order. With 64, 128 and 256, 100 tokens pass over 64 and get 128, while 300 match nothing and
  // throw.
  for (int bucket : StyleTTS2Constants::bucketTokenSizes)
    if (bucket >= tokenCount) return bucket;
  throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::bertModel(int tokenCount) { return bucketModel(tokenCount, "bert"); }

std::shared_ptr<MLModel> StyleTTS2ModelStore::samplerModel(int tokenCount) {
  return bucketModel(tokenCount, "fused_diffusion_sampler");
}

std::shared_ptr<MLModel> StyleTTS2ModelStore::bucketModel(int tokenCount, const std::string& role) {
  // Must run before the guard below, because defaultModel locks the same mutex. At a limit of 57,
  // 57 tokens stay here and 58 go on to bucket 64.
  if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return defaultModel(role);
  const int bucket = resolveBucket(tokenCount);
  std::lock_guard guard(lock_);
  // Creates an empty inner map on the first request for a bucket. A role is added only after its
  // load succeeds, so a failed download or load is tried again on the next call.
  auto& loaded = bucketModels_[bucket];
  if (const auto found = loaded.find(role); found != loaded.end()) return found->second;
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  StyleTTS2ResourceDownloader::ensureBucket(bucket, *repoDirectory_);
  auto model = loadModel(*repoDirectory_, StyleTTS2Models::bucketPlan(bucket, computeUnits_).file(role));
  loaded[role] = model;
  return model;
}

fs::path StyleTTS2ModelStore::repoDir() const {
  std::lock_guard guard(lock_);
  if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
  return *repoDirectory_;
}

// Models already handed out live on through their shared pointers. Afterwards requests served by
// the default map throw notInitialized until loadIfNeeded runs again.
void StyleTTS2ModelStore::unload() {
  std::lock_guard guard(lock_);
  defaultModels_.clear();
  bucketModels_.clear();
}

}  // namespace corvane
