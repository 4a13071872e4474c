/*
 * Loads the stage models, vocabulary, voice packs and Mandarin pipeline on demand and hands them
 * out to several threads. Slow work runs under a builder lock, and the results are put in place
 * under stateLock_, which is held only for short reads and writes. The models must be loaded
 * before a voice or the Mandarin pipeline can be built, because both need the folder recorded by
 * that load. Builder locks are taken before stateLock_, and loadIfNeeded also takes voiceLock_
 * while it holds loadLock_, so new code must keep that order to avoid a deadlock.
 */
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezModelStore.hpp"

#include <chrono>

#include "Corvane/Shared/SecondsSince.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezResourceDownloader.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezModelNames.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezModels.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

namespace fs = std::filesystem;

// Only stores the settings and starts with an empty lexicon; models are fetched by loadIfNeeded. A
// missing directory is passed on as such to the downloader.
VaroreDezModelStore::VaroreDezModelStore(std::optional<fs::path> directory, VaroreDezComputeUnits computeUnits,
                                         VaroreDezVariant variant)
    : logger_("VaroreDezModelStore"),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      mandarinCustomLexicon_(MandarinCustomLexicon::empty()) {}

void VaroreDezModelStore::loadIfNeeded() {
  std::lock_guard building(loadLock_);
  {
    std::lock_guard state(stateLock_);
    // Only the models decide this. When an earlier call loaded them but failed on the default
    // voice, the next call returns here, and the voice is fetched when voicePack is asked for it.
    if (!models_.empty()) return;
  }
  const fs::path folder = VaroreDezResourceDownloader::ensureModels(variant_, directory_);
  logger_.info("Loading 7 VaroreDez CoreML models from " + folder.string() + "...");
  const auto start = std::chrono::steady_clock::now();
  const ModelBundlePlan plan = VaroreDezModels::bundlePlan(variant_, computeUnits_);
  // Collected locally, so an exception at a later stage drops what was loaded so far and leaves
  // the store as it was.
  std::map<VaroreDezStage::Case, std::shared_ptr<platform::ml::MLModel>> loaded;
  for (const VaroreDezStage& stage : VaroreDezStage::allCases()) {
    const fs::path location = folder / stage.bundleName();
    std::error_code error;
    // The error_code form does not throw: a path that cannot be examined counts as missing and
    // ends in the same modelNotLoaded.
    if (!fs::exists(location, error)) throw VaroreDezError::modelNotLoaded(stage.bundleName());
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_.forStage(stage);
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    const auto stageStart = std::chrono::steady_clock::now();
    auto model = platform::ml::MLModel::load(location, configuration);
    // Checked before the model is kept, so a bundle with the wrong inputs or outputs fails here
    // and not in the middle of a synthesis.
    plan.file(stage.rawValue()).contract->check(model->modelDescription(), stage.bundleName());
    loaded[stage.value()] = std::move(model);
    logger_.info("  loaded " + stage.bundleName() + " in " +
                 StringUtils::formatted("%.0f", secondsSince(stageStart) * 1000) + " ms");
  }
  logger_.info("All 7 VaroreDez models loaded in " + StringUtils::formatted("%.2f", secondsSince(start)) + "s");
  // Read before stateLock_ is taken: a vocabulary failure keeps nothing, and readers are not held
  // up by the file access.
  auto vocab = std::make_shared<const VaroreDezVocab>(VaroreDezVocab::load(folder / ModelNames::VaroreDez::vocab));
  logger_.info("Loaded vocab (" + std::to_string(vocab->map().size()) + " entries)");
  {
    // Models, vocabulary and folder change under one lock, so a reader sees either none of this
    // load or all of it.
    std::lock_guard state(stateLock_);
    models_ = std::move(loaded);
    vocab_ = std::move(vocab);
    repoDirectory_ = folder;
  }
  // Has to come after the block above: voicePack reads repoDirectory_ and locks stateLock_ itself,
  // and a std::mutex must not be locked twice by one thread.
  voicePack(std::string(variant_.defaultVoice()));
}

// The caller gets a share of the model, which keeps it alive even if cleanup empties the map
// during a prediction.
std::shared_ptr<platform::ml::MLModel> VaroreDezModelStore::model(VaroreDezStage stage) const {
  std::lock_guard state(stateLock_);
  const auto found = models_.find(stage.value());
  if (found == models_.end()) throw VaroreDezError::modelNotLoaded(stage.bundleName());
  return found->second;
}

std::shared_ptr<const VaroreDezVocab> VaroreDezModelStore::vocabulary() const {
  std::lock_guard state(stateLock_);
  if (!vocab_) throw VaroreDezError::modelNotLoaded(ModelNames::VaroreDez::vocab);
  return vocab_;
}

bool VaroreDezModelStore::isLoaded() const {
  std::lock_guard state(stateLock_);
  // The default voice is not part of the answer, so this can be true after loadIfNeeded has thrown
  // on the voice.
  return models_.size() == VaroreDezStage::allCases().size() && vocab_ != nullptr;
}

// Returns a copy, since a reference could be read after the lock is gone. Empty before the first
// load and after cleanup.
std::optional<fs::path> VaroreDezModelStore::loadedRepoDirectory() const {
  std::lock_guard state(stateLock_);
  return repoDirectory_;
}

std::shared_ptr<const VaroreDezVoicePack> VaroreDezModelStore::voicePack(const std::string& voice) {
  // Locks and releases stateLock_ within the call, so that voiceLock_ is never requested while
  // stateLock_ is held. It runs twice: once as the quick path, and again after waiting for another
  // builder.
  const auto cached = [&]() -> std::shared_ptr<const VaroreDezVoicePack> {
    std::lock_guard state(stateLock_);
    const auto found = voicePacks_.find(voice);
    return found == voicePacks_.end() ? nullptr : found->second;
  };
  if (auto pack = cached()) return pack;
  // One lock serves all voices, so requests for two different uncached voices also load one after
  // the other.
  std::lock_guard building(voiceLock_);
  if (auto pack = cached()) return pack;  // another caller loaded it meanwhile
  const std::optional<fs::path> repoDirectory = loadedRepoDirectory();
  if (!repoDirectory) throw VaroreDezError::modelNotLoaded("voice pack (repo not initialized)");
  const fs::path file = VaroreDezResourceDownloader::ensureVoicePack(voice, *repoDirectory, variant_);
  auto pack = std::make_shared<const VaroreDezVoicePack>(VaroreDezVoicePack::load(file));
  {
    std::lock_guard state(stateLock_);
    // Stored only after a successful load, so a failed voice is tried again at the next request.
    voicePacks_[voice] = pack;
  }
  logger_.info("Loaded voice pack '" + voice + "'");
  return pack;
}

// Uses the same check, lock and second check as voicePack. The variant is tested after the cache,
// which is enough because a pipeline is only ever stored on a mandarin store.
MandarinG2P VaroreDezModelStore::mandarinG2PPipeline() {
  const auto cached = [&]() -> std::optional<MandarinG2P> {
    std::lock_guard state(stateLock_);
    return mandarinG2P_;
  };
  if (auto pipeline = cached()) return *pipeline;
  std::lock_guard building(mandarinLock_);
  if (auto pipeline = cached()) return *pipeline;
  if (variant_ != VaroreDezVariant::mandarin)
    throw VaroreDezError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
  const std::optional<fs::path> repoDirectory = loadedRepoDirectory();
  if (!repoDirectory) throw VaroreDezError::modelNotLoaded("Mandarin G2P (repo not initialized)");

  const fs::path g2pFolder = VaroreDezResourceDownloader::ensureMandarinG2P(*repoDirectory);
  // The dictionaries are required, so their failures leave this method and nothing is cached.
  const auto dict = std::make_shared<const MandarinPinyinDict>(
      MandarinPinyinDict::load(g2pFolder / std::string(VaroreDezConstants::g2pPinyinSingleFile),
                               g2pFolder / std::string(VaroreDezConstants::g2pPinyinPhrasesFile)));

  // Stays null when the tables are not available or do not parse; the pipeline is then built
  // without a segmenter.
  std::shared_ptr<const MandarinJiebaHmm> segmenter;
  if (const auto jiebaFolder = VaroreDezResourceDownloader::ensureMandarinJiebaHmm(*repoDirectory)) {
    try {
      MandarinJiebaHmmTables tables = MandarinJiebaHmmTables::load(*jiebaFolder);
      logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit().size()) + ")");
      segmenter = std::make_shared<const MandarinJiebaHmm>(std::move(tables));
    } catch (const std::exception& error) {
      logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                      "); HMM segmentation disabled.");
    }
  }
  std::shared_ptr<MandarinG2pwModel> g2pw = loadG2pwIfAvailable(*repoDirectory);

  // Held from reading the lexicon until the pipeline is stored. A concurrent
  // setMandarinCustomLexicon therefore either comes first and is picked up here, or comes later
  // and finds the pipeline to update.
  std::lock_guard state(stateLock_);
  MandarinG2P pipeline(dict, segmenter, g2pw);
  pipeline.setCustomLexicon(mandarinCustomLexicon_);
  mandarinG2P_ = pipeline;
  logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(dict->phrases().size()) +
               ", singles=" + std::to_string(dict->singles().size()) + ", jieba=" + (segmenter ? "true" : "false") +
               ", g2pw=" + (g2pw ? "on" : "off") + ")");
  return pipeline;
}

// Returns null when the folder is not available or anything in the try block throws, so the
// polyphone model cannot make the pipeline fail from there. The log line tells the two cases
// apart, as only a throw writes it.
std::shared_ptr<MandarinG2pwModel> VaroreDezModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory) const {
  const auto folder = VaroreDezResourceDownloader::ensureMandarinG2pw(repoDirectory);
  if (!folder) return nullptr;
  try {
    MandarinBertTokenizer tokenizer =
        MandarinBertTokenizer::load(*folder / std::string(VaroreDezConstants::g2pwVocabFile));
    MandarinPolyphoneCatalog catalog =
        MandarinPolyphoneCatalog::load(*folder / std::string(VaroreDezConstants::g2pwPolyphonicCharsFile));
    platform::ml::MLModelConfiguration configuration;
    // Fixed for this model; the store's own compute units go only into the plan below, from which
    // the contract is taken.
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    auto model = platform::ml::MLModel::load(*folder / std::string(VaroreDezConstants::g2pwModelBundle), configuration);
    VaroreDezModels::bundlePlan(variant_, computeUnits_)
        .file("Polyphone model")
        .contract->check(model->modelDescription(), std::string(VaroreDezConstants::g2pwModelBundle));
    return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog), 512);
  } catch (const std::exception& error) {
    logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
    return nullptr;
  }
}

void VaroreDezModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  std::lock_guard state(stateLock_);
  mandarinCustomLexicon_ = std::move(lexicon);
  // The stored lexicon is copied into the pipeline, not moved, because it must still be there for
  // a pipeline built after cleanup.
  if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

// Objects already handed out as shared pointers live on with their holders. With models_ empty and
// the folder gone, loadIfNeeded loads again, and voicePack throws until it has.
void VaroreDezModelStore::cleanup() {
  std::lock_guard state(stateLock_);
  models_.clear();
  voicePacks_.clear();
  vocab_.reset();
  repoDirectory_.reset();
  mandarinG2P_.reset();
}

}  // namespace corvane
