/*
 * Loads the models listed in the bundle plan and hands them out as shared pointers under one lock.
 * loadIfNeeded must come first: it finds the repository folder that vocoder later loads from, and
 * fills the three parts that the plain getters only return.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsModelStore.hpp"

#include <chrono>

#include "Corvane/Shared/Download/ModelBundle.hpp"
#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelNames.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModels.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsResourceDownloader.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLModel;

// plan_ reads variant_, not the moved-from parameter, so variant_ must stay declared before plan_
// in the class.
LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<platform::ml::MLComputeUnits> computeUnitsOverride)
    : logger_("LuxTtsModelStore"),
      directory_(std::move(directory)),
      variant_(std::move(variant)),
      plan_(LuxTtsModels::bundlePlan(variant_, computeUnitsOverride)) {}

void LuxTtsModelStore::loadIfNeeded(const ProgressHandler& progressHandler) {
  std::lock_guard guard(lock_);
  // The text encoder stands for all three parts, which are set and cleared together. The lock is
  // held through download and load, so a second caller waits and then returns here.
  if (textEncoderModel_) return;
  const fs::path repoDirectory = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler);
  repoDirectory_ = repoDirectory;
  logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repoDirectory.string() + "\u2026");
  const auto start = std::chrono::steady_clock::now();
  auto textEncoder = loadModel(repoDirectory, plan_.file(LuxTtsModels::textEncoderRole));
  auto fmDecoder = loadModel(repoDirectory, plan_.file(LuxTtsModels::fmDecoderRole));
  auto tokenizer = std::make_shared<const LuxTtsTokenizer>(repoDirectory / ModelNames::LuxTts::tokensFile);
  // Members are assigned only after all three loads succeeded; an exception above leaves the store
  // unloaded and the next call tries again.
  textEncoderModel_ = std::move(textEncoder);
  fmDecoderModel_ = std::move(fmDecoder);
  loadedTokenizer_ = std::move(tokenizer);
  logger_.info("LuxTTS models loaded in " + StringUtils::formatted("%.2f", secondsSince(start)) + "s");
}

std::shared_ptr<MLModel> LuxTtsModelStore::loadModel(const fs::path& repoDirectory, const BundleFile& file) const {
  const fs::path path = repoDirectory / file.path;
  std::error_code error;
  // Checked apart from the load so that a missing file is reported differently from a damaged one.
  // With the error code, a failed query does not throw but counts as missing.
  if (!fs::exists(path, error)) throw LuxTtsError::modelFileNotFound(file.path);
  std::shared_ptr<MLModel> model;
  try {
    model = ModelBundle::loadFile(file, repoDirectory);
  } catch (const std::exception& failure) {
    throw LuxTtsError::corruptedModel(file.path, failure.what());
  }
  logger_.info("Loaded " + file.path);
  return model;
}

namespace {

template <typename T>
std::shared_ptr<T> loadedLuxTtsPart(const std::shared_ptr<T>& part) {
  if (!part) throw LuxTtsError::notInitialized();
  return part;
}

}  // namespace

std::shared_ptr<MLModel> LuxTtsModelStore::textEncoder() const {
  std::lock_guard guard(lock_);
  return loadedLuxTtsPart(textEncoderModel_);
}

std::shared_ptr<MLModel> LuxTtsModelStore::fmDecoder() const {
  std::lock_guard guard(lock_);
  return loadedLuxTtsPart(fmDecoderModel_);
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
  std::lock_guard guard(lock_);
  return loadedLuxTtsPart(loadedTokenizer_);
}

std::shared_ptr<MLModel> LuxTtsModelStore::vocoder(int bucket) {
  std::lock_guard guard(lock_);
  if (const auto found = vocoderModels_.find(bucket); found != vocoderModels_.end()) return found->second;
  if (!repoDirectory_) throw LuxTtsError::notInitialized();
  // Turns the requested number into one that has a role in the plan: 282 stays 282, while 300
  // becomes 555.
  const int size = bucket == LuxTtsConstants::vocoderBuckets.front() ? bucket : LuxTtsConstants::vocoderBuckets.back();
  auto model = loadModel(*repoDirectory_, plan_.file(LuxTtsModels::vocoderRole(size)));
  // Reached only after a successful load, so a failed one is tried again on the next request.
  vocoderModels_[bucket] = model;
  return model;
}

void LuxTtsModelStore::unload() {
  std::lock_guard guard(lock_);
  // Models already handed out live on until their holders release them. Because repoDirectory_ is
  // kept, vocoder can still load after this, whereas the other getters throw until loadIfNeeded
  // runs again.
  textEncoderModel_.reset();
  fmDecoderModel_.reset();
  vocoderModels_.clear();
  loadedTokenizer_.reset();
}

}  // namespace corvane
