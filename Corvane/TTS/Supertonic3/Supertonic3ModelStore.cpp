/*
 * Loads the Supertonic-3 models from the cached repository folder and hands them out as shared
 * pointers. The constructor only builds the bundle plan; `loadIfNeeded` fetches the files, reads
 * the configuration and fills the model fields that the accessors read, while a bucketed vector
 * estimator is loaded when a latent length first asks for it. One mutex guards the fields that
 * change. A caller holds its own reference to a model, so `unload` cannot destroy one that a
 * prediction is still using.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3ModelStore.hpp"

#include <chrono>

#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ModelNames.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Models.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3ResourceDownloader.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/system/RegularFile.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
namespace Supertonic3Names = ModelNames::Supertonic3;

// The plan is fixed here for the store's life, so another estimator option or other compute units
// need a new store.
Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : logger_("Supertonic3ModelStore"),
      directory_(std::move(directory)),
      veOption_(vectorEstimator),
      plan_(Supertonic3Models::bundlePlan(vectorEstimator.downloadVariant(), computeUnits)) {}

// The result must equal a role that `bundlePlan` gave, since `loadModel` finds the file by it. The
// fp16 dynamic model has the plain name without a suffix; for the other kinds the quantization's
// raw value is the suffix.
std::string Supertonic3ModelStore::vectorEstimatorRole(std::optional<int> bucket) const {
  if (veOption_.kind == Supertonic3VectorEstimator::Kind::fp16Dynamic) return Supertonic3Names::vectorEstimatorName();
  return Supertonic3Names::vectorEstimatorName(
      std::string(Supertonic3QuantizationInfo::rawValue(veOption_.quantization)), bucket);
}

void Supertonic3ModelStore::loadIfNeeded() {
  std::lock_guard guard(lock_);
  if (textEncoderModel_) return;
  const fs::path repoDirectory = Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant());
  repoDirectory_ = repoDirectory;

  const fs::path configFile = repoDirectory / Supertonic3Names::configFile;
  std::error_code error;
  // `config_` is assigned only after a successful decode, so a broken file leaves the earlier
  // values in place. A missing file does the same without a warning.
  if (fs::exists(configFile, error)) {
    try {
      config_ =
          Supertonic3Config::decode(StringUtils::readWholeFile(configFile, platform::system::ReadLimit::metadata));
    } catch (const std::exception& failure) {
      logger_.warning(std::string("Failed to decode tts.json (") + failure.what() + "); using compile-time defaults");
    }
  }

  logger_.info("Loading Supertonic-3 CoreML models from " + repoDirectory.string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  textEncoderModel_ = loadModel(repoDirectory, Supertonic3Names::textEncoder);
  durationPredictorModel_ = loadModel(repoDirectory, Supertonic3Names::durationPredictor);
  vocoderModel_ = loadModel(repoDirectory, Supertonic3Names::vocoder);
  if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed)
    vectorEstimatorModel_ = loadModel(repoDirectory, vectorEstimatorRole());  // buckets on first use
  logger_.info("Supertonic-3 models loaded in " + StringUtils::formatted("%.2f", secondsSince(start)) + "s");
}

std::shared_ptr<platform::ml::MLModel> Supertonic3ModelStore::loadModel(const fs::path& repoDirectory,
                                                                        const std::string& role) const {
  const BundleFile& file = plan_.file(role);
  const fs::path path = repoDirectory / file.path;
  std::error_code error;
  // Tested before loading so that an absent file is reported by its path in the plan and not as a
  // corrupted model.
  if (!fs::exists(path, error)) throw Supertonic3Error::modelFileNotFound(file.path);
  std::shared_ptr<platform::ml::MLModel> model;
  try {
    model = ModelBundle::loadFile(file, repoDirectory);
  } catch (const DownloadError&) {
    throw;  // a model that does not fit its contract is reported as such, not as corrupted
  } catch (const std::exception& failure) {
    throw Supertonic3Error::corruptedModel(file.path, failure.what());
  }
  logger_.info("Loaded " + file.path);
  return model;
}

namespace {

// Turns the empty pointer found before a load or after `unload` into notInitialized. The accessors
// call it with the lock held, so the pointer is copied before another thread can reset it.
std::shared_ptr<platform::ml::MLModel> loadedSupertonic3Model(const std::shared_ptr<platform::ml::MLModel>& model) {
  if (!model) throw Supertonic3Error::notInitialized();
  return model;
}

}  // namespace

std::shared_ptr<platform::ml::MLModel> Supertonic3ModelStore::textEncoder() const {
  std::lock_guard guard(lock_);
  return loadedSupertonic3Model(textEncoderModel_);
}

std::shared_ptr<platform::ml::MLModel> Supertonic3ModelStore::durationPredictor() const {
  std::lock_guard guard(lock_);
  return loadedSupertonic3Model(durationPredictorModel_);
}

std::shared_ptr<platform::ml::MLModel> Supertonic3ModelStore::vocoder() const {
  std::lock_guard guard(lock_);
  return loadedSupertonic3Model(vocoderModel_);
}

Supertonic3ModelStore::VectorEstimatorChoice Supertonic3ModelStore::vectorEstimator(int latentLength) {
  std::lock_guard guard(lock_);
  if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed)
    return {loadedSupertonic3Model(vectorEstimatorModel_), latentLength};
  const auto& buckets = Supertonic3Names::aneBuckets();
  // Takes the first bucket that fits, which is the smallest because the list ascends: length 128
  // gives 128, length 129 gives 256, and 513 finds none and throws. The caller must pad its latent
  // to the returned length.
  const auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](int size) { return size >= latentLength; });
  if (bucket == buckets.end())
    throw Supertonic3Error::inferenceFailed(
        "vector_estimator", "latent length " + std::to_string(latentLength) + " exceeds largest ANE bucket " +
                                std::to_string(buckets.back()) + "; use a dynamic VectorEstimator");
  if (const auto found = bucketModels_.find(*bucket); found != bucketModels_.end()) return {found->second, *bucket};
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  // Loading under the lock makes a second thread that wants the same bucket wait and then find it
  // in the map. A failed load throws before the map is written, so the next request tries again.
  auto model = loadModel(*repoDirectory_, vectorEstimatorRole(*bucket));
  bucketModels_[*bucket] = model;
  return {model, *bucket};
}

fs::path Supertonic3ModelStore::repoDir() const {
  std::lock_guard guard(lock_);
  if (!repoDirectory_) throw Supertonic3Error::notInitialized();
  return *repoDirectory_;
}

// Takes the lock through `repoDir`, so it must not be called with `lock_` held: std::mutex is not
// recursive.
fs::path Supertonic3ModelStore::unicodeIndexerURL() const { return repoDir() / Supertonic3Names::unicodeIndexerFile; }

// Releases the store's references only. Clearing the text encoder is what makes the next
// `loadIfNeeded` load again, as that is the field it tests.
void Supertonic3ModelStore::unload() {
  std::lock_guard guard(lock_);
  textEncoderModel_.reset();
  durationPredictorModel_.reset();
  vectorEstimatorModel_.reset();
  vocoderModel_.reset();
  bucketModels_.clear();
}

// Returned by value, so the caller reads its copy without the lock.
Supertonic3Config Supertonic3ModelStore::config() const {
  std::lock_guard guard(lock_);
  return config_;
}

}  // namespace corvane
