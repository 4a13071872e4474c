/*
 * Ties the engine together: it loads the models and lexicons once, then turns text, IPA or token
 * ids plus a reference voice into samples. Text is phonemized and chunked, IPA goes straight to
 * encoding, and ids go straight to the synthesizer. The public calls hold one lock for their whole
 * run, so syntheses on one manager happen one at a time and cannot meet a cleanup halfway. The
 * private helpers take no lock and rely on the caller holding it. Until initialize has succeeded,
 * synthesis calls throw notInitialized.
 */
#include "Corvane/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include <unordered_set>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/G2P/G2PModel.hpp"
#include "Corvane/TTS/G2P/G2PModelNames.hpp"
#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"
#include "Corvane/TTS/Shared/PhonemeChunker.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Corvane/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      MLComputeUnits computeUnits) {
  // If initialize throws, the unique_ptr destroys the half-built manager and the caller gets only
  // the exception.
  auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
  manager->initialize();
  return manager;
}

// synthesizer_ is the last member that initialize sets, so it stands for the whole setup. The call
// waits while an initialize or a synthesis holds the lock.
bool StyleTTS2Manager::isAvailable() const {
  std::lock_guard guard(lock_);
  return synthesizer_ != nullptr;
}

void StyleTTS2Manager::initialize() {
  std::lock_guard guard(lock_);
  // A second call does nothing. After a failed one synthesizer_ is still null, so the next call
  // runs the whole setup again.
  if (synthesizer_) return;
  logger_.info(
      "StyleTTS2 phonemizes like the Kokoro engine: the English pronunciation lexicon first, the BART word G2P "
      "model for words outside it. Callers with a better phonemizer can pass IPA through synthesizeIpa.");
  auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
  // Loading comes before the assignment to store_, so a failed load leaves the member as it was.
  store->loadIfNeeded();
  store_ = store;

  // The word model loads from the folder its files were fetched into, the chosen root's.
  const fs::path g2pFolder = StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
  // This fetch is outside the try block below: failing to get the lexicon files ends initialize,
  // while failing to load them only costs the lexicon.
  const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
  G2PModel::shared().loadIfNeeded(g2pFolder);

  std::unordered_set<std::string> allowed(StyleTTS2TextCleaner::symbols().begin(),
                                          StyleTTS2TextCleaner::symbols().end());
  // Declared outside the try block so that the entries outlive the local cache and the phonemizer
  // can be built on either path.
  LexiconAssetCache::Lexicons lexicons;
  try {
    LexiconAssetCache cache;
    cache.ensureLoaded(lexiconFolder, allowed);
    lexicons = cache.lexicons();
    logger_.info("Loaded lexicon cache " + (lexiconFolder / ModelNames::G2P::lexiconFile).string() + ": " +
                 std::to_string(lexicons.word.size()) + " lower entries, " +
                 std::to_string(lexicons.caseSensitive.size()) + " case-sensitive entries");
  } catch (const std::exception& failure) {
    logger_.warning(std::string("Lexicon cache load failed (") + failure.what() + "); falling back to G2P-only path");
    // Both lexicons are emptied together, so the phonemizer never starts with a partial set.
    lexicons = {};
  }
  phonemizer_ = std::make_unique<StyleTTS2Phonemizer>(std::move(lexicons.word), std::move(lexicons.caseSensitive));
  namespace C = StyleTTS2Constants;
  melExtractor_ =
      std::make_unique<StyleTTS2MelExtractor>(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels,
                                              C::melFilterSampleRate, C::melLogMean, C::melLogStd, C::melLogEpsilon);
  // Set last, because both isAvailable and the early return above treat it as the sign of a
  // finished setup.
  synthesizer_ = std::make_unique<StyleTTS2Synthesizer>(store_);
  logger_.info("StyleTTS2 ready (compute units: " + std::string(platform::ml::toString(computeUnits_)) + ")");
}

// Only reading and resampling are wrapped as unsupportedReferenceAudio; an exception from the mel
// computation passes through unchanged.
StyleTTS2MelExtractor::Result StyleTTS2Manager::loadReferenceMel(const fs::path& referenceAudio) const {
  std::vector<float> samples;
  try {
    samples = AudioConverter(static_cast<double>(StyleTTS2Constants::sampleRate)).resampleAudioFile(referenceAudio);
  } catch (const std::exception& failure) {
    throw StyleTTS2Error::unsupportedReferenceAudio(failure.what());
  }
  return melExtractor_->compute(samples);
}

// Hands the mel on unless it has no frames. The message then names the audio file, which the
// synthesizer's own shape error could not do.
StyleTTS2MelExtractor::Result StyleTTS2Manager::requireFrames(StyleTTS2MelExtractor::Result mel,
                                                              const fs::path& referenceAudio) const {
  if (mel.frames == 0)
    throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + referenceAudio.filename().string() +
                                                    " yielded 0 mel frames");
  return mel;
}

std::vector<float> StyleTTS2Manager::speakIds(std::span<const std::int32_t> tokenIds, const fs::path& referenceAudio,
                                              const StyleTTS2Options& options) {
  // Checked before the audio is read, since loadReferenceMel uses the extractor without a test.
  if (!melExtractor_ || !synthesizer_) throw StyleTTS2Error::notInitialized();
  const auto mel = requireFrames(loadReferenceMel(referenceAudio), referenceAudio);
  return synthesizer_->synthesize(tokenIds, mel.mel, mel.frames, options);
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path& referenceAudio,
                                                const StyleTTS2Options& options) {
  std::lock_guard guard(lock_);
  if (!phonemizer_) throw StyleTTS2Error::notInitialized();
  const std::string phonemes = phonemizer_->phonemize(text);
  // The limit leaves room for the pad that encoding adds: 255 characters and one pad make 256, the
  // largest bucket.
  const std::vector<std::string> chunks = PhonemeChunker::chunk(phonemes, StyleTTS2Constants::maxPhonemeChunkChars,
                                                                PhonemeChunker::defaultBoundaryPunctuation());
  // Nothing to say: no model runs (the pad alone would still make a sound).
  if (chunks.empty()) return {};
  // A single chunk is encoded from the full phoneme string, not from chunks[0].
  if (chunks.size() == 1) return speakIds(StyleTTS2TextCleaner::encode(phonemes, true), referenceAudio, options);

  if (!melExtractor_ || !synthesizer_) throw StyleTTS2Error::notInitialized();
  // The reference audio is read once here and its mel serves every chunk; calling speakIds in the
  // loop would decode the file again each time.
  const auto mel = requireFrames(loadReferenceMel(referenceAudio), referenceAudio);
  std::vector<float> samples;
  // Each chunk gets the same options, so the sampler noise restarts from the same seed for each.
  // The pieces are joined in text order with nothing between them, and a failing chunk discards
  // those already spoken.
  for (const std::string& chunk : chunks) {
    const std::vector<float> spoken =
        synthesizer_->synthesize(StyleTTS2TextCleaner::encode(chunk, true), mel.mel, mel.frames, options);
    samples.insert(samples.end(), spoken.begin(), spoken.end());
  }
  return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path& referenceAudio,
                                                   const StyleTTS2Options& options) {
  std::lock_guard guard(lock_);
  // Readiness is tested before the blank check, so an uninitialized manager throws even for blank
  // input.
  if (!melExtractor_ || !synthesizer_) throw StyleTTS2Error::notInitialized();
  if (StringUtils::trimmedWhitespace(ipa).empty()) return {};
  // IPA is not chunked here, so input that encodes to more ids than the largest bucket holds fails
  // in the synthesizer.
  return speakIds(StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, options);
}

std::vector<float> StyleTTS2Manager::synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                                      const fs::path& referenceAudio, const StyleTTS2Options& options) {
  std::lock_guard guard(lock_);
  // An empty id list is refused by the synthesizer, but only after the reference audio has been
  // read.
  return speakIds(tokenIds, referenceAudio, options);
}

// Takes a ready mel, so the extractor is not needed; the synthesizer checks the size of the mel
// against its frame count.
std::vector<float> StyleTTS2Manager::synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                                      std::span<const float> referenceMel, int referenceMelFrames,
                                                      const StyleTTS2Options& options) {
  std::lock_guard guard(lock_);
  if (!synthesizer_) throw StyleTTS2Error::notInitialized();
  return synthesizer_->synthesize(tokenIds, referenceMel, referenceMelFrames, options);
}

// The frame count is not tested here, so audio that yields no frames returns a result with 0
// frames instead of an error.
StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const fs::path& referenceAudio) {
  std::lock_guard guard(lock_);
  if (!melExtractor_) throw StyleTTS2Error::notInitialized();
  return loadReferenceMel(referenceAudio);
}

void StyleTTS2Manager::cleanup() {
  std::lock_guard guard(lock_);
  // The synthesizer shares ownership of the store, so resetting store_ alone would not release it;
  // unload is called explicitly first. Once all members are reset, initialize can build everything
  // anew.
  if (store_) store_->unload();
  store_.reset();
  phonemizer_.reset();
  melExtractor_.reset();
  synthesizer_.reset();
}

}  // namespace corvane
