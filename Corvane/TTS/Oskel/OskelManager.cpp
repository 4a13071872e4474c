/*
 * Turns text or IPA phonemes into one run of audio samples. Initialization builds a model store, a
 * synthesizer over it and a phonemizer, then publishes the three together; text passes through the
 * phonemizer and joins the IPA path, where it is chunked, mapped to symbol ids, synthesized and
 * joined with silences. Until initialization has succeeded, and again after cleanup, both
 * synthesis calls throw notInitialized. Where both mutexes are held, initializeLock_ is taken
 * first and lock_ second.
 */
#include "Corvane/TTS/Oskel/OskelManager.hpp"

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"
#include "Corvane/TTS/Oskel/OskelError.hpp"
#include "Corvane/TTS/Oskel/OskelModelStore.hpp"
#include "Corvane/TTS/Oskel/OskelSymbols.hpp"
#include "Corvane/TTS/Oskel/OskelSynthesizer.hpp"
#include "Corvane/TTS/Shared/PhonemeChunker.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2Phonemizer.hpp"

namespace corvane {

namespace fs = std::filesystem;

OskelManager::OskelManager(OskelVariant variant, std::optional<fs::path> directory,
                           platform::ml::MLComputeUnits computeUnits, float noiseScale, float speed,
                           G2PModel& wordModel)
    : logger_("OskelManager"),
      variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed),
      wordModel_(wordModel) {
  // Bad settings throw here, before any download or load can start.
  OskelSynthesizer::validateSettings(noiseScale, speed);
}

OskelManager::~OskelManager() = default;

std::unique_ptr<OskelManager> OskelManager::downloadAndCreate(OskelVariant variant, std::optional<fs::path> directory,
                                                              platform::ml::MLComputeUnits computeUnits) {
  auto manager = std::make_unique<OskelManager>(variant, std::move(directory), computeUnits);
  manager->initialize();
  return manager;
}

bool OskelManager::isAvailable() const {
  std::lock_guard guard(lock_);
  return synthesizer_ != nullptr;
}

void OskelManager::initialize() {
  std::lock_guard initializing(initializeLock_);
  // isAvailable takes lock_ and releases it again, so the non-recursive mutex can be locked once
  // more at the end. A caller that waited behind another's load finds the synthesizer here and
  // returns.
  if (isAvailable()) return;
  // The new objects stay in locals until all are ready, so an exception from the store leaves the
  // three fields as they were.
  auto store = std::make_shared<OskelModelStore>(variant_, directory_, computeUnits_);
  store->loadIfNeeded();
  auto synthesizer = std::make_shared<const OskelSynthesizer>(OskelSynthesizer{store, variant_});
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
  try {
    phonemizer = prepareFrontEnd();
  } catch (const std::exception& failure) {
    logger_.warning(std::string("English frontend load failed (") + failure.what() +
                    "); text synthesis unavailable, use synthesize(ipa:). Detail: " + failure.what());
    // Two empty lexicons still give a non-null phonemizer, so synthesize does not mistake a failed
    // front end for a missing initialize.
    phonemizer = std::make_shared<const StyleTTS2Phonemizer>(StyleTTS2Phonemizer::Lexicon{},
                                                             StyleTTS2Phonemizer::Lexicon{}, wordModel_);
  }
  // One critical section publishes all three, so no reader sees a synthesizer without its
  // phonemizer.
  std::lock_guard guard(lock_);
  store_ = std::move(store);
  synthesizer_ = std::move(synthesizer);
  phonemizer_ = std::move(phonemizer);
}

std::shared_ptr<const StyleTTS2Phonemizer> OskelManager::prepareFrontEnd() const {
  const fs::path g2pFolder = StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
  const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
  // The word model is read from where its files were fetched: the caller's folder when one
  // was given.
  wordModel_.loadIfNeeded(g2pFolder);
  LexiconAssetCache lexiconCache;
  lexiconCache.ensureLoaded(lexiconFolder, OskelSymbols::allowedTokens());
  LexiconAssetCache::Lexicons lexicons = lexiconCache.lexicons();
  // The entry count is read before the lexicons are moved into the phonemizer below.
  logger_.info("Oskel " + std::string(variant_.rawValue()) + " ready \u2014 lexicon " +
               std::to_string(lexicons.word.size()) + " entries, compute " +
               std::string(platform::ml::toString(computeUnits_)));
  return std::make_shared<const StyleTTS2Phonemizer>(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                                                     wordModel_);
}

std::vector<float> OskelManager::synthesize(std::string_view text, std::uint64_t noiseSeed) const {
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
  {
    // The copied pointer keeps the phonemizer alive if cleanup drops the field meanwhile, and the
    // lock is free again during the slow work.
    std::lock_guard guard(lock_);
    phonemizer = phonemizer_;
  }
  if (!phonemizer) throw OskelError::notInitialized();
  std::string phonemes;
  try {
    phonemes = phonemizer->phonemize(text);
  } catch (const std::exception& failure) {
    throw OskelError::phonemizationFailed(failure.what());
  }
  // The synthesizer is looked up afresh there, so a cleanup that ran during phonemization ends
  // this call with notInitialized.
  return synthesizeIpa(phonemes, noiseSeed);
}

std::vector<float> OskelManager::synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed) const {
  std::shared_ptr<const OskelSynthesizer> synthesizer;
  {
    std::lock_guard guard(lock_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw OskelError::notInitialized();
  const std::vector<std::string> chunks =
      PhonemeChunker::chunk(ipa, OskelConstants::maxPhonemeChunkChars, PhonemeChunker::defaultBoundaryPunctuation());
  if (chunks.empty()) throw OskelError::inputProcessingFailed("no speakable phonemes in input");
  std::vector<float> output;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::vector<std::int32_t> ids = OskelSymbols::intersperse(OskelSymbols::sequence(chunks[i]));
    // The interspersed list has 2n + 1 ids for n symbols: a chunk without symbols gives a single
    // pad id, and one symbol already gives 3.
    if (ids.size() < 2) continue;
    // The pause comes after the skip test, so a skipped chunk adds no silence of its own. If chunk
    // 1 of 0, 1, 2 is skipped, a single pause precedes chunk 2, chosen by the end of chunk 1.
    if (i > 0) output.insert(output.end(), pauseSamples(chunks[i - 1]), 0.0f);
    // The seed follows the chunk's index, not the number spoken: with noiseSeed 7, chunk 2 uses 9
    // even when chunk 1 was skipped.
    const std::vector<float> audio = synthesizer->synthesize(ids, noiseScale_, speed_, noiseSeed + i);
    output.insert(output.end(), audio.begin(), audio.end());
  }
  if (output.empty()) throw OskelError::inputProcessingFailed("synthesis produced no audio");
  return output;
}

void OskelManager::cleanup() {
  // Waits for a running initialize, which could otherwise publish its models after this call had
  // cleared the fields.
  std::lock_guard initializing(initializeLock_);
  std::shared_ptr<OskelModelStore> store;
  {
    std::lock_guard guard(lock_);
    store = std::move(store_);
    synthesizer_.reset();
    phonemizer_.reset();
  }
  // Done outside lock_, because the store's own lock may be held for a whole bucket load;
  // isAvailable and the synthesis calls need not wait for that.
  if (store) store->unload();
}

std::size_t OskelManager::pauseSamples(std::string_view afterChunk) {
  // Trimming lets "word. " count as ending in a full stop: 5280 samples, or 220 ms at 24 kHz. A
  // blank chunk has no last character and gets the default pause.
  const std::vector<std::string> characters = StringUtils::characters(StringUtils::trimmedSpacesAndTabs(afterChunk));
  const std::string last = characters.empty() ? std::string() : characters.back();
  if (last == "?") return 6720;
  if (last == "!") return 5760;
  if (last == ".") return 5280;
  if (last == ";") return 3840;
  if (last == ":") return 3120;
  if (last == ",") return 2160;
  return 1920;
}

}  // namespace corvane
