/*
 * Takes text or ready phonemes through to samples or WAV bytes. Text first becomes phonemes by the
 * variant's own front end; both routes then meet in one chain that loads the store, encodes the
 * phonemes to ids, picks a style row and runs the synthesizer. The models, vocabulary and voices
 * belong to the store, while the default voice, the English custom lexicon and the cached English
 * phonemizer are kept here under one lock. A second lock lets one English phonemizer be built at a
 * time and is taken before the first.
 */
#include "Corvane/TTS/VaroreDez/VaroreDezManager.hpp"

#include <unicode/uchar.h>

#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/Shared/SystemInfo.hpp"
#include "Corvane/TTS/G2P/G2PModel.hpp"
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezResourceDownloader.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezSynthesizer.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezModelNames.hpp"
#include "Corvane/TextNormalization/EnglishTextNormalizer.hpp"
#include "text_processing/nemo_tn.h"

namespace corvane {

namespace {

// What the vocabulary holds that is not a letter, a number or white space.
std::unordered_set<std::string> punctuationOf(const VaroreDezVocab& vocab) {
  std::unordered_set<std::string> punctuation;
  for (const auto& [character, id] : vocab.map()) {
    const UChar32 scalar = StringUtils::firstScalar(character);
    // A vocabulary entry is judged by its first scalar alone. Stress marks such as ˈ count as
    // letters in Unicode and are left out, while ";" stays in.
    if (scalar < 0 || u_isalpha(scalar) || (U_GET_GC_MASK(scalar) & U_GC_N_MASK) != 0 || u_isUWhiteSpace(scalar))
      continue;
    punctuation.insert(character);
  }
  return punctuation;
}

std::string mandarinNormalized(std::string_view text) {
  // The C function needs a terminated string, which a string_view does not promise.
  const std::string input(text);
  char* normalized = nemo_tn_fst(input.c_str(), "zh");
  // Without a result from the normalizer the text goes on unchanged instead of failing the
  // synthesis.
  if (normalized == nullptr) return input;
  std::string result(normalized);
  // The buffer belongs to the library, so it is copied first and then given back through the
  // library's own function.
  nemo_free_string(normalized);
  return result;
}

}  // namespace

// A store passed in the options wins, and the directory and compute units given beside it are then
// not used.
VaroreDezManager::VaroreDezManager(VaroreDezVariant variant, VaroreDezManagerOptions options)
    : logger_("VaroreDezManager"),
      variant_(variant),
      store_(options.modelStore
                 ? std::move(options.modelStore)
                 : std::make_shared<VaroreDezModelStore>(
                       options.directory, options.computeUnits.value_or(VaroreDezComputeUnits::default_()), variant)),
      defaultVoice_(options.defaultVoice.value_or(std::string(variant.defaultVoice()))) {}

void VaroreDezManager::initialize(const std::vector<std::string>& preloadVoices) {
  const SystemInfo::OperatingSystemVersion system = SystemInfo::operatingSystemVersion();
  // Only a warning: loading continues on these systems.
  if (system.major == 26 && (system.minor == 4 || system.minor == 5))
    logger_.warning(
        "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis (EXC_BAD_ACCESS in "
        "libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes. See "
        "Corvane issue #844.");
  store_->loadIfNeeded();
  if (variant_ == VaroreDezVariant::english) {
    VaroreDezResourceDownloader::ensureG2PAssets(std::nullopt);
    G2PModel::shared().loadIfNeeded();
    // The returned folder is ignored, because a missing lexicon is no failure here: the phonemizer
    // build asks for it again and can do without it.
    VaroreDezResourceDownloader::ensureEnglishLexicon(std::nullopt);
  }
  for (const std::string& voice : preloadVoices) store_->voicePack(voice);
}

bool VaroreDezManager::isAvailable() const { return store_->isLoaded(); }

void VaroreDezManager::setDefaultVoice(std::string voice) {
  std::lock_guard guard(lock_);
  defaultVoice_ = std::move(voice);
}

std::string VaroreDezManager::defaultVoice() const {
  std::lock_guard guard(lock_);
  return defaultVoice_;
}

void VaroreDezManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
  std::lock_guard guard(lock_);
  englishCustomLexicon_ = std::move(lexicon);
  // The cached phonemizer was built with the old lexicon, so the next English text must build a
  // new one.
  englishPhonemizer_.reset();
}

void VaroreDezManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
  // This lexicon lives in the store, so managers given the same store share it.
  store_->setMandarinCustomLexicon(std::move(lexicon));
}

std::string VaroreDezManager::phonemes(std::string_view text) {
  switch (variant_.value()) {
    case VaroreDezVariant::Case::english: {
      const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
      return ensureEnglishPhonemizer().phonemize(
          normalized, [](const std::string& key) { return G2PModel::shared().phonemize(key); });
    }
    case VaroreDezVariant::Case::mandarin: {
      store_->loadIfNeeded();
      const std::string normalized = mandarinNormalized(text);
      // Text that does not look like Hanzi skips the pipeline and is returned as phonemes, in its
      // normalized form.
      if (!MandarinG2P::looksLikeHanzi(normalized)) return normalized;
      return store_->mandarinG2PPipeline().phonemize(normalized);
    }
    case VaroreDezVariant::Case::japanese:
      break;
  }
  throw VaroreDezError::inputProcessingFailed(
      "Japanese variant has no text G2P frontend; call synthesizeFromPhonemes(_:voice:speed:) with pre-computed IPA "
      "(see #698).");
}

std::vector<std::uint8_t> VaroreDezManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                                       float speed) {
  return wavData(synthesizeDetailed(text, voice, speed));
}

VaroreDezSynthesisResult VaroreDezManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& voice, float speed) {
  // Checked before the front end runs, so a bad speed costs no phonemizing. The chain repeats the
  // check for callers who bring their own phonemes.
  VaroreDezSynthesizer::checkSpeed(speed);
  return runChain(phonemes(text), voice, speed);
}

std::vector<std::uint8_t> VaroreDezManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& voice,
                                                                   float speed) {
  return wavData(runChain(phonemes, voice, speed));
}

VaroreDezSynthesisResult VaroreDezManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed) {
  return runChain(phonemes, voice, speed);
}

void VaroreDezManager::cleanup() {
  // The store is cleaned before the lock is taken, so callers who need the lock do not wait for
  // it. The default voice and custom lexicon survive, and a later call loads the store again.
  store_->cleanup();
  std::lock_guard guard(lock_);
  englishPhonemizer_.reset();
}

VaroreDezSynthesisResult VaroreDezManager::runChain(std::string_view phonemes, const std::optional<std::string>& voice,
                                                    float speed) {
  VaroreDezSynthesizer::checkSpeed(speed);
  store_->loadIfNeeded();
  const std::shared_ptr<const VaroreDezVocab> vocab = store_->vocabulary();
  // defaultVoice() takes the lock itself, even when a voice is given, since value_or evaluates its
  // argument either way.
  const std::shared_ptr<const VaroreDezVoicePack> pack = store_->voicePack(voice.value_or(defaultVoice()));
  const std::vector<std::int32_t> ids = vocab->encode(phonemes);
  // Only the two boundary ids: there is nothing to speak, and no model runs on nothing.
  if (ids.size() <= 2)
    throw VaroreDezError::inputProcessingFailed(
        phonemes.empty() ? "(empty input)"
                         : "no character of the phonemes '" + std::string(phonemes) + "' is in the vocabulary");
  // The row follows the length of the phoneme string, not the number of ids, which includes the
  // two boundary ids. Five characters use row 4.
  const VaroreDezVoicePack::Style style = pack->slice(StringUtils::characterCount(phonemes));
  return VaroreDezSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, *store_);
}

// Takes the lock itself to read the custom lexicon; the two nulls stand for the word and
// case-sensitive lexicons. Its result is not cached, so after a failure the next English text
// tries the full build again.
VaroreDezEnglishPhonemizer VaroreDezManager::lexiconFreePhonemizer(
    std::unordered_set<std::string> allowedPunctuation) const {
  std::lock_guard guard(lock_);
  return VaroreDezEnglishPhonemizer(nullptr, nullptr, englishCustomLexicon_, std::move(allowedPunctuation));
}

VaroreDezEnglishPhonemizer VaroreDezManager::ensureEnglishPhonemizer() {
  // Held for the whole build, so a second caller waits and then finds the cached phonemizer. The
  // other lock is held only briefly, which keeps the setters from waiting for a download.
  std::lock_guard building(englishBuildLock_);
  {
    std::lock_guard guard(lock_);
    // Returns a copy, so a reset by another thread does not touch the one in use.
    if (englishPhonemizer_) return *englishPhonemizer_;
  }
  const auto unavailable = [&](const std::string& reason) {
    logger_.warning("English lexicon unavailable (" + reason + "); using BART G2P only");
  };
  std::shared_ptr<const VaroreDezVocab> vocab;
  try {
    store_->loadIfNeeded();
    vocab = store_->vocabulary();
  } catch (const std::exception& error) {
    unavailable(error.what());
    // With no vocabulary there is no punctuation to allow, hence the empty set.
    return lexiconFreePhonemizer({});
  }
  std::unordered_set<std::string> punctuation = punctuationOf(*vocab);
  const std::optional<std::filesystem::path> kokoroFolder =
      VaroreDezResourceDownloader::ensureEnglishLexicon(std::nullopt);
  if (!kokoroFolder) return lexiconFreePhonemizer(std::move(punctuation));
  std::unordered_set<std::string> allowedTokens;
  // The lexicon loader is given every vocabulary entry, letters and punctuation alike.
  for (const auto& [character, id] : vocab->map()) allowedTokens.insert(character);
  try {
    englishLexiconCache_.ensureLoaded(*kokoroFolder, allowedTokens);
  } catch (const std::exception& error) {
    unavailable(error.what());
    return lexiconFreePhonemizer(std::move(punctuation));
  }
  LexiconAssetCache::Lexicons lexicons = englishLexiconCache_.lexicons();
  // The custom lexicon is read and the cache filled under one hold of the lock. A lexicon set
  // during the build is therefore either picked up here or clears the cache right after.
  std::lock_guard guard(lock_);
  englishPhonemizer_.emplace(
      std::make_shared<const VaroreDezEnglishPhonemizer::Lexicon>(std::move(lexicons.word)),
      std::make_shared<const VaroreDezEnglishPhonemizer::Lexicon>(std::move(lexicons.caseSensitive)),
      englishCustomLexicon_, std::move(punctuation));
  return *englishPhonemizer_;
}

std::vector<std::uint8_t> VaroreDezManager::wavData(const VaroreDezSynthesisResult& result) const {
  try {
    return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate),
                          variant_ != VaroreDezVariant::japanese);
  } catch (const std::exception& error) {
    // Callers see the engine's own error type, with the converter's text as its detail.
    throw VaroreDezError::audioConversionFailed(error.what());
  }
}

}  // namespace corvane
