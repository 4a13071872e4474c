/*
 * Turns text, phonemes or token ids into speech by passing them down one chain, which each public
 * entry point joins at its own stage: phonemizer, tokenizer, then synthesizer with the resampled
 * prompt audio. The model store and synthesizer are set together by initialize and dropped
 * together by cleanup, and synthesis throws while they are absent. The phonemizer has its own lock
 * and lifetime, since it is built on first use and survives cleanup. Calls copy the shared
 * pointers under a lock and then work without it, so long work does not block other callers.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsManager.hpp"

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelNames.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelStore.hpp"

namespace corvane {

namespace fs = std::filesystem;

// Only records the settings; nothing is loaded before initialize.
LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::optional<std::string> variant,
                             std::optional<platform::ml::MLComputeUnits> computeUnitsOverride,
                             std::optional<PronunciationFiles> pronunciation)
    : logger_("LuxTtsManager"),
      directory_(std::move(directory)),
      variant_(variant.value_or(ModelNames::LuxTts::defaultVariant())),
      computeUnitsOverride_(computeUnitsOverride),
      pronunciation_(std::move(pronunciation)) {}

LuxTtsManager::~LuxTtsManager() = default;

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, std::optional<std::string> variant,
    std::optional<platform::ml::MLComputeUnits> computeUnitsOverride, std::optional<PronunciationFiles> pronunciation) {
  auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride,
                                                 std::move(pronunciation));
  // If this throws, the local pointer destroys the manager and the error reaches the caller. No
  // progress is reported on this path.
  manager->initialize();
  return manager;
}

void LuxTtsManager::initialize(const ProgressHandler& progressHandler) {
  if (isAvailable()) return;
  // The store stays local until it has loaded, so a failed load leaves the members as they were
  // and initialize can be called again.
  auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
  store->loadIfNeeded(progressHandler);
  auto synthesizer = std::make_shared<const LuxTtsSynthesizer>(LuxTtsSynthesizer{.store = store});
  {
    std::lock_guard guard(lock_);
    // The move must come after the synthesizer was given its own reference to the store. Both
    // members change under one lock, so no reader finds only one of them set.
    store_ = std::move(store);
    synthesizer_ = std::move(synthesizer);
  }
  logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

bool LuxTtsManager::isAvailable() const {
  std::lock_guard guard(lock_);
  return synthesizer_ != nullptr;
}

// Takes the store out under the lock but unloads it after release, so other callers do not wait
// for the unloading. The moved-from member is null, so later calls throw notInitialized and a
// second cleanup does nothing.
void LuxTtsManager::cleanup() {
  std::shared_ptr<LuxTtsModelStore> store;
  {
    std::lock_guard guard(lock_);
    store = std::move(store_);
    synthesizer_.reset();
  }
  if (store) store->unload();
}

// Returns a copy of the pointer, so the store object outlives a cleanup that runs during the
// caller's work.
std::shared_ptr<LuxTtsModelStore> LuxTtsManager::loadedStore() const {
  std::lock_guard guard(lock_);
  if (!store_) throw LuxTtsError::notInitialized();
  return store_;
}

std::shared_ptr<const LuxTtsSynthesizer> LuxTtsManager::loadedSynthesizer() const {
  std::lock_guard guard(lock_);
  if (!synthesizer_) throw LuxTtsError::notInitialized();
  return synthesizer_;
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
  // Held through construction, so threads that arrive together wait and share one engine. If
  // construction throws, the member stays null and the next call tries again.
  std::lock_guard guard(g2pLock_);
  if (!g2p_)
    g2p_ = pronunciation_ ? std::make_shared<const LuxTtsG2p>(pronunciation_->lexicon, pronunciation_->aux)
                          : std::make_shared<const LuxTtsG2p>(LuxTtsG2p::fromBundle());
  return g2p_;
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string& text, const fs::path& promptAudio,
                                                const std::string& promptText, float speed, std::uint64_t seed) {
  // Fetched first, so a manager that is not ready fails before the pronunciation files are read.
  const auto store = loadedStore();
  const auto g2p = englishG2p();
  const std::string phonemes = g2p->phonemize(text);
  const std::string promptPhonemes = g2p->phonemize(promptText);
  return fromPhonemes(*store, phonemes, promptAudio, promptPhonemes, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(const std::string& phonemes, const fs::path& promptAudio,
                                                        const std::string& promptPhonemes, float speed,
                                                        std::uint64_t seed) const {
  // The temporary pointer lives until the end of the full expression, which keeps the store alive
  // for the whole call.
  return fromPhonemes(*loadedStore(), phonemes, promptAudio, promptPhonemes, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                                        const fs::path& promptAudio,
                                                        const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                        std::uint64_t seed) const {
  return fromTokenIds(tokenIds, promptAudio, promptTokenIds, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::fromPhonemes(const LuxTtsModelStore& store, const std::string& phonemes,
                                                  const fs::path& promptAudio, const std::string& promptPhonemes,
                                                  float speed, std::uint64_t seed) const {
  // Text and prompt go through the same tokenizer, so their ids share one vocabulary.
  const auto tokenizer = store.tokenizer();
  const std::vector<std::int64_t> tokenIds = tokenizer->tokenIds(phonemes);
  const std::vector<std::int64_t> promptTokenIds = tokenizer->tokenIds(promptPhonemes);
  return fromTokenIds(tokenIds, promptAudio, promptTokenIds, speed, seed);
}

LuxTtsSynthesisResult LuxTtsManager::fromTokenIds(const std::vector<std::int64_t>& tokenIds,
                                                  const fs::path& promptAudio,
                                                  const std::vector<std::int64_t>& promptTokenIds, float speed,
                                                  std::uint64_t seed) const {
  // Fetched before the audio is read, so a missing synthesizer is reported ahead of any file
  // error. The local copy keeps it alive until synthesis ends.
  const auto synthesizer = loadedSynthesizer();
  std::vector<float> samples;
  // Covers only the loading of the prompt; errors from the synthesizer below pass through
  // unchanged.
  try {
    samples = AudioConverter(static_cast<double>(LuxTtsConstants::melSampleRate)).resampleAudioFile(promptAudio);
  } catch (const std::exception& error) {
    throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
  }
  // The prompt ids come first here, the reverse of this method's own parameter order. Both have
  // the same type, so the compiler would not notice a swap.
  return synthesizer->synthesize(promptTokenIds, tokenIds, samples, speed, seed);
}

}  // namespace corvane
