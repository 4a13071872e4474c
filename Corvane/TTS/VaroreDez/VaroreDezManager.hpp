#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"
#include "Corvane/TTS/VaroreDez/G2P/English/VaroreDezEnglishPhonemizer.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezModelStore.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezStage.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"

namespace corvane {

struct VaroreDezManagerOptions {
  // The voice of calls that name none; absent: the variant's default voice.
  std::optional<std::string> defaultVoice{};
  // The models directory; absent: the synthesis cache's "Models".
  std::optional<std::filesystem::path> directory{};
  // Absent: VaroreDezComputeUnits::default_().
  std::optional<VaroreDezComputeUnits> computeUnits{};
  // A store to use; then `directory` and `computeUnits` are not used.
  std::shared_ptr<VaroreDezModelStore> modelStore{};
};

// The Kokoro engine for one language variant: text (English through the English
// phonemizer and the shared word G2P model, Mandarin through the Mandarin pipeline) or
// phonemes (every variant; the only way in for Japanese) to 24 kHz mono audio, as WAV bytes
// (peak-normalized for English and Mandarin) or as the detailed result. Models and voices
// load on first use; `initialize` does it up front and fetches the English word model.
//
// Calls may come from several threads; synthesis runs outside the manager's lock, so calls
// overlap, sharing the store's models. Every failure of the store, downloads, word model,
// phonemizer, vocabulary, voice pack and synthesizer reaches the caller unchanged, but a
// missing English lexicon degrades to the word model alone (logged).
class VaroreDezManager {
 public:
  explicit VaroreDezManager(VaroreDezVariant variant, VaroreDezManagerOptions options = {});

  // Loads the store; for English fetches and loads the word G2P model and fetches the English
  // lexicon; then loads each voice of `preloadVoices`.
  void initialize(const std::vector<std::string>& preloadVoices = {});
  bool isAvailable() const;
  void setDefaultVoice(std::string voice);
  // Word → phoneme string, used verbatim; takes effect with the next English call.
  void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

  // The phoneme string of a text. Throws VaroreDezError.inputProcessingFailed for every
  // text of the japanese variant, which has no text front end.
  std::string phonemes(std::string_view text);

  // Speed scales the speaking rate (2 is twice as fast); it must be positive and finite
  // (VaroreDezError.inputProcessingFailed otherwise). A phoneme string with nothing the
  // vocabulary knows is refused the same way, before any model runs.
  std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                       float speed = VaroreDezConstants::defaultSpeed);
  VaroreDezSynthesisResult synthesizeDetailed(std::string_view text,
                                              const std::optional<std::string>& voice = std::nullopt,
                                              float speed = VaroreDezConstants::defaultSpeed);
  std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                   const std::optional<std::string>& voice = std::nullopt,
                                                   float speed = VaroreDezConstants::defaultSpeed);
  VaroreDezSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                          const std::optional<std::string>& voice = std::nullopt,
                                                          float speed = VaroreDezConstants::defaultSpeed);

  // Unloads the store and forgets the English phonemizer; lexicons and the voice stay.
  void cleanup();

  VaroreDezVariant variant() const { return variant_; }
  std::string defaultVoice() const;
  const std::shared_ptr<VaroreDezModelStore>& store() const { return store_; }

 private:
  VaroreDezSynthesisResult runChain(std::string_view phonemes, const std::optional<std::string>& voice, float speed);
  VaroreDezEnglishPhonemizer ensureEnglishPhonemizer();
  VaroreDezEnglishPhonemizer lexiconFreePhonemizer(std::unordered_set<std::string> allowedPunctuation) const;
  std::vector<std::uint8_t> wavData(const VaroreDezSynthesisResult& result) const;

  AppLogger logger_;
  const VaroreDezVariant variant_;
  std::shared_ptr<VaroreDezModelStore> store_;
  LexiconAssetCache englishLexiconCache_;

  std::mutex englishBuildLock_;  // one build of the English phonemizer at a time
  mutable std::mutex lock_;      // guards the fields below, held briefly
  std::string defaultVoice_;
  std::optional<VaroreDezEnglishPhonemizer> englishPhonemizer_;
  std::unordered_map<std::string, std::string> englishCustomLexicon_;
};

}  // namespace corvane
