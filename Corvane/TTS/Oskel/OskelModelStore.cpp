/*
 * Loads and keeps one variant's models. Loading first settles the repository folder and then the
 * encoder; bucket synthesizers are later read from that same folder on demand and cached by frame
 * count. One mutex covers the cached models and the folder, and callers receive shared pointers,
 * so a model in use outlives an unload.
 */
#include "Corvane/TTS/Oskel/OskelModelStore.hpp"

#include <algorithm>

#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/TTS/Oskel/OskelConstants.hpp"
#include "Corvane/TTS/Oskel/OskelError.hpp"
#include "Corvane/TTS/Oskel/OskelModels.hpp"
#include "Corvane/TTS/Oskel/OskelResourceDownloader.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

namespace fs = std::filesystem;

OskelModelStore::OskelModelStore(OskelVariant variant, std::optional<fs::path> directory,
                                 platform::ml::MLComputeUnits computeUnits)
    : logger_("OskelModelStore"),
      variant_(variant),
      directory_(std::move(directory)),
      plan_(OskelModels::bundlePlan(variant, computeUnits)) {}

void OskelModelStore::loadIfNeeded() {
  std::lock_guard guard(lock_);
  // The encoder marks the store as loaded. Since unload clears it, the next call checks the
  // repository files again before loading.
  if (encoderModel_) return;
  repoDirectory_ = OskelResourceDownloader::ensureModels(variant_, directory_);
  encoderModel_ = loadModel(*repoDirectory_, plan_.file(OskelModels::encoderRole));
  logger_.info("Oskel " + std::string(variant_.rawValue()) + " encoder loaded from " + repoDirectory_->string());
}

std::shared_ptr<platform::ml::MLModel> OskelModelStore::loadModel(const fs::path& repoDirectory,
                                                                  const BundleFile& file) const {
  const fs::path location = repoDirectory / file.path;
  std::error_code error;
  // With the error_code overload a path that cannot be examined counts as not found, instead of
  // raising a file system exception.
  if (!fs::exists(location, error)) throw OskelError::modelFileNotFound(file.path);
  try {
    return ModelBundle::loadFile(file, repoDirectory);
  } catch (const std::exception& failure) {
    throw OskelError::corruptedModel(file.path, failure.what());
  }
}

std::shared_ptr<platform::ml::MLModel> OskelModelStore::encoder() const {
  std::lock_guard guard(lock_);
  if (!encoderModel_) throw OskelError::notInitialized();
  return encoderModel_;
}

OskelModelStore::Synthesizer OskelModelStore::synthesizer(std::int64_t frames) {
  const auto& buckets = OskelConstants::frameBuckets;
  // The buckets ascend, so the first match is the smallest that fits: 300 frames take 384, exactly
  // 512 take 512, and 2049 find none.
  const auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](int size) { return size >= frames; });
  if (bucket == buckets.end()) throw OskelError::durationOverflow(frames, OskelConstants::maxFrames);
  // Held through the load below, so two calls that need the same new bucket load it once.
  std::lock_guard guard(lock_);
  if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return {found->second, *bucket};
  if (!repoDirectory_) throw OskelError::notInitialized();
  auto model = loadModel(*repoDirectory_, plan_.file(OskelModels::synthesizerRole(*bucket)));
  // Reached after a successful load; a throw above leaves the bucket uncached.
  bucketModels_[*bucket] = model;
  logger_.info("Oskel " + std::string(variant_.rawValue()) + " synthesizer bucket f" + std::to_string(*bucket) +
               " loaded");
  return {std::move(model), *bucket};
}

void OskelModelStore::unload() {
  std::lock_guard guard(lock_);
  encoderModel_.reset();
  bucketModels_.clear();
}

}  // namespace corvane
