#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2MelExtractor.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Options.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

class StyleTTS2ModelStore;
class StyleTTS2Phonemizer;
class StyleTTS2Synthesizer;

// The StyleTTS2 engine's entry point: English text, IPA or token ids in, spoken in the
// voice of a reference recording, mono 24 kHz samples out. `initialize` fetches and loads
// the models, the word G2P model and the English lexicon once; long phoneme strings are
// spoken in chunks of at most 255 characters with one reference style and seed, joined end
// to end. Calls run one at a time.
class StyleTTS2Manager {
 public:
  // `directory`: the models root (default `TtsCacheDirectory::modelsRoot()`); the
  // StyleTTS2 models and the word G2P files go there, the English lexicon always to the
  // default root. Loads nothing.
  explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                            platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
  ~StyleTTS2Manager();
  StyleTTS2Manager(const StyleTTS2Manager&) = delete;
  StyleTTS2Manager& operator=(const StyleTTS2Manager&) = delete;

  // A manager for `cacheDirectory`, initialized; initialize's failure passes on.
  static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

  bool isAvailable() const;
  // Does nothing when ready. Throws the store's and downloader's failures (nothing kept),
  // and those of the word G2P files, the lexicon download and the word model's load (the
  // store stays, the manager is not ready). A lexicon that does not load only logs a
  // warning: the words then go to the word model.
  void initialize();

  // Text → phonemes → chunks of at most 255 characters, each spoken and joined. Blank text
  // (or text without phonemes) gives no samples and runs no model.
  std::vector<float> synthesize(std::string_view text, const std::filesystem::path& referenceAudio,
                                const StyleTTS2Options& options = {});
  // An IPA string spoken as one utterance (not chunked): more than 256 ids fail with
  // noBucketAvailable. A blank string gives no samples.
  std::vector<float> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudio,
                                   const StyleTTS2Options& options = {});
  std::vector<float> synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                      const std::filesystem::path& referenceAudio,
                                      const StyleTTS2Options& options = {});
  // With a reference mel as `referenceMel` returns it.
  std::vector<float> synthesizeTokens(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                      int referenceMelFrames, const StyleTTS2Options& options = {});
  // The recording converted to 24 kHz mono and its log-mel (80 × frames, band-major).
  // Throws unsupportedReferenceAudio when it cannot be read or converted.
  StyleTTS2MelExtractor::Result referenceMel(const std::filesystem::path& referenceAudio);

  // Unloads the models and forgets the front end; the directory and units stay.
  void cleanup();

 private:
  StyleTTS2MelExtractor::Result loadReferenceMel(const std::filesystem::path& referenceAudio) const;
  StyleTTS2MelExtractor::Result requireFrames(StyleTTS2MelExtractor::Result mel,
                                              const std::filesystem::path& referenceAudio) const;
  std::vector<float> speakIds(std::span<const std::int32_t> tokenIds, const std::filesystem::path& referenceAudio,
                              const StyleTTS2Options& options);

  AppLogger logger_{"StyleTTS2Manager"};
  const std::optional<std::filesystem::path> directory_;
  const platform::ml::MLComputeUnits computeUnits_;

  mutable std::mutex lock_;  // held for a whole call
  std::shared_ptr<StyleTTS2ModelStore> store_;
  std::unique_ptr<StyleTTS2Phonemizer> phonemizer_;
  std::unique_ptr<StyleTTS2MelExtractor> melExtractor_;
  std::unique_ptr<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace corvane
