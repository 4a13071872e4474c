#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Download/DownloadTypes.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsSynthesizer.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

class LuxTtsG2p;
class LuxTtsModelStore;

// The LuxTTS engine's entry point: downloads and loads the models of one variant, then
// speaks English text in the voice of a prompt recording whose transcript is known. The
// transcript sets the speaking rate: the prompt's frames per prompt token. Text and
// transcript go through the English normalizer, the phonemizer and the tokenizer; callers
// with phonemes or token ids of their own start later on the same road. Calls may come
// from several threads; a synthesis works on the models it found when it started.
class LuxTtsManager {
 public:
  // Where the pronunciation resources lie when not in the library's resource bundle.
  struct PronunciationFiles {
    std::filesystem::path lexicon;  // "luxtts_en_us_lexicon.tsv.zz"
    std::filesystem::path aux;      // "luxtts_en_us_g2p_aux.json"
  };

  // `variant` "gpu" or "ane" (any other text names a folder of that spelling).
  explicit LuxTtsManager(std::optional<std::filesystem::path> directory = std::nullopt,
                         std::optional<std::string> variant = std::nullopt,
                         std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt,
                         std::optional<PronunciationFiles> pronunciation = std::nullopt);
  ~LuxTtsManager();

  // A manager whose `initialize` succeeded; its error otherwise.
  static std::unique_ptr<LuxTtsManager> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
      std::optional<std::string> variant = std::nullopt,
      std::optional<platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt,
      std::optional<PronunciationFiles> pronunciation = std::nullopt);

  // Loads a new store and makes the synthesizer; nothing when ready. Throws the store's
  // errors and keeps nothing of a failed attempt.
  void initialize(const ProgressHandler& progressHandler = {});
  bool isAvailable() const;
  // Drops the store's models and the synthesizer; the pronunciation engine stays.
  void cleanup();

  // The whole road from text. Throws LuxTtsError.notInitialized before `initialize`, the
  // pronunciation engine's errors, invalidPromptAudio "cannot load <path>: <reason>" for a
  // prompt file that cannot be read as audio, and the synthesizer's errors.
  LuxTtsSynthesisResult synthesize(const std::string& text, const std::filesystem::path& promptAudio,
                                   const std::string& promptText, float speed = LuxTtsConstants::defaultSpeed,
                                   std::uint64_t seed = LuxTtsConstants::defaultSeed);
  // From phonemes: no pronunciation engine needed.
  LuxTtsSynthesisResult synthesizePhonemes(const std::string& phonemes, const std::filesystem::path& promptAudio,
                                           const std::string& promptPhonemes,
                                           float speed = LuxTtsConstants::defaultSpeed,
                                           std::uint64_t seed = LuxTtsConstants::defaultSeed) const;
  // From token ids: needs the synthesizer only.
  LuxTtsSynthesisResult synthesizeTokenIds(const std::vector<std::int64_t>& tokenIds,
                                           const std::filesystem::path& promptAudio,
                                           const std::vector<std::int64_t>& promptTokenIds,
                                           float speed = LuxTtsConstants::defaultSpeed,
                                           std::uint64_t seed = LuxTtsConstants::defaultSeed) const;

  // The pronunciation engine, read on first use and kept.
  std::shared_ptr<const LuxTtsG2p> englishG2p();

 private:
  std::shared_ptr<LuxTtsModelStore> loadedStore() const;
  std::shared_ptr<const LuxTtsSynthesizer> loadedSynthesizer() const;
  LuxTtsSynthesisResult fromPhonemes(const LuxTtsModelStore& store, const std::string& phonemes,
                                     const std::filesystem::path& promptAudio, const std::string& promptPhonemes,
                                     float speed, std::uint64_t seed) const;
  LuxTtsSynthesisResult fromTokenIds(const std::vector<std::int64_t>& tokenIds,
                                     const std::filesystem::path& promptAudio,
                                     const std::vector<std::int64_t>& promptTokenIds, float speed,
                                     std::uint64_t seed) const;

  AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const std::string variant_;
  const std::optional<platform::ml::MLComputeUnits> computeUnitsOverride_;
  const std::optional<PronunciationFiles> pronunciation_;

  mutable std::mutex lock_;  // guards the fields below, never held over a load or synthesis
  std::shared_ptr<LuxTtsModelStore> store_;
  std::shared_ptr<const LuxTtsSynthesizer> synthesizer_;
  std::mutex g2pLock_;  // held while the pronunciation engine is read
  std::shared_ptr<const LuxTtsG2p> g2p_;
};

}  // namespace corvane
