#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/G2P/G2PModel.hpp"
#include "Corvane/TTS/Oskel/OskelConstants.hpp"
#include "Corvane/TTS/Oskel/OskelVariant.hpp"
#include "platform/ml/MLModelConfiguration.hpp"

namespace corvane {

class OskelModelStore;
struct OskelSynthesizer;
class StyleTTS2Phonemizer;

// The Oskel engine's entry point for one variant: downloads and loads the models, prepares
// the English front end (the StyleTTS2 phonemizer over the lexicon, filtered to Oskel's
// symbols, and the word G2P model), and speaks English text or IPA phonemes. The phonemes
// are cut into chunks of at most 240 characters, each spoken with its own seed and joined
// by a silence chosen by the punctuation that ends the chunk before it. Output is mono
// 32-bit float at 24 kHz. IPA synthesis works even when the front end could not be
// prepared. Calls may come from several threads; a synthesis works on the models it found
// when it started.
class OskelManager {
 public:
  // Throws OskelError.inputProcessingFailed for a speed that is not positive and finite or
  // a noise scale that is not finite. `wordModel` (the shared one unless another is given)
  // must outlive the manager.
  OskelManager(OskelVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
               platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
               float noiseScale = OskelConstants::defaultNoiseScale, float speed = OskelConstants::defaultSpeed,
               G2PModel& wordModel = G2PModel::shared());
  ~OskelManager();

  // A manager with the default noise scale and speed whose `initialize` succeeded; its
  // error otherwise.
  static std::unique_ptr<OskelManager> downloadAndCreate(
      OskelVariant variant, std::optional<std::filesystem::path> directory = std::nullopt,
      platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);

  static constexpr int sampleRate = OskelConstants::sampleRate;
  bool isAvailable() const;

  // Loads a new store, then prepares the front end: the G2P files (fetched into the
  // caller's directory when one was given, and loaded from there), the lexicon, the word
  // model; when any of that fails it logs a warning and text words go to the model alone.
  // Returns at once when ready; overlapping calls load once. Throws the store's errors,
  // keeping nothing.
  void initialize();

  // English text through the front end, then `synthesizeIpa`. Throws notInitialized,
  // phonemizationFailed with the front end's account, and `synthesizeIpa`'s errors.
  std::vector<float> synthesize(std::string_view text, std::uint64_t noiseSeed) const;
  // Chunk i is spoken with seed `noiseSeed` + i (wrapping), i counting every chunk. A chunk
  // with no Oskel symbol is skipped, and the silence before the next spoken chunk is still
  // chosen by the skipped chunk's end. Throws notInitialized, inputProcessingFailed ("no
  // speakable phonemes in input" for blank text, "synthesis produced no audio" when no chunk
  // holds a symbol) and a chunk's error (nothing of the call is kept).
  std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed) const;

  // Unloads the models and forgets the front end; the settings stay for a later
  // `initialize`.
  void cleanup();

  // The zero samples before a chunk, by the last character of the chunk before it
  // (spaces and tabs trimmed): "?" 6720, "!" 5760, "." 5280, ";" 3840, ":" 3120, "," 2160,
  // anything else 1920 (80 ms).
  static std::size_t pauseSamples(std::string_view afterChunk);

 private:
  std::shared_ptr<const StyleTTS2Phonemizer> prepareFrontEnd() const;

  AppLogger logger_;
  const OskelVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const platform::ml::MLComputeUnits computeUnits_;
  const float noiseScale_;
  const float speed_;
  G2PModel& wordModel_;

  std::mutex initializeLock_;  // held for a whole `initialize`
  mutable std::mutex lock_;    // guards the three fields below, never held over a load or synthesis
  std::shared_ptr<OskelModelStore> store_;
  std::shared_ptr<const OskelSynthesizer> synthesizer_;
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace corvane
