#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/VaroreDez/Assets/VaroreDezVocab.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinG2P.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezStage.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezVoicePack.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

// Everything one language variant loads from disk: the seven stage models, the
// vocabulary, voice packs by name and, for mandarin, the Mandarin text pipeline. Files come
// through VaroreDezResourceDownloader into the models directory (`directory`, else the
// synthesis cache's "Models").
//
// Calls may come from several threads. A load, a voice pack and the Mandarin pipeline are
// each built by one caller at a time; a second caller waits and then takes what the first
// built, so nothing is downloaded or loaded twice. Reads of what is loaded never wait for
// a load.
class VaroreDezModelStore {
 public:
  VaroreDezModelStore(std::optional<std::filesystem::path> directory, VaroreDezComputeUnits computeUnits,
                      VaroreDezVariant variant);

  // Fetches the variant's files when missing, loads the seven models (each with its compute
  // units) and the vocabulary, and only then keeps them; then preloads the default voice.
  // Returns at once when loaded. Throws the download's, the model runtime's and the
  // vocabulary's failures (nothing kept), DownloadError.incompatibleModel for a stage that
  // does not fit what the synthesizer feeds and reads (VaroreDezModels), VaroreDezError.modelNotLoaded with the bundle
  // name when a bundle is missing, and the default voice's failure (the store stays loaded).
  void loadIfNeeded();
  // Throws VaroreDezError.modelNotLoaded with the stage's bundle name when not loaded.
  std::shared_ptr<platform::ml::MLModel> model(VaroreDezStage stage) const;
  // Throws VaroreDezError.modelNotLoaded("vocab.json") when not loaded.
  std::shared_ptr<const VaroreDezVocab> vocabulary() const;
  // The voice, fetched and loaded on first request and then kept under the name as given.
  // Throws VaroreDezError.modelNotLoaded("voice pack (repo not initialized)") before
  // loading, and the downloader's and loader's failures (nothing kept).
  std::shared_ptr<const VaroreDezVoicePack> voicePack(const std::string& voice);
  bool isLoaded() const;
  // The Mandarin pipeline, built on first request: the pinyin dictionaries (required), the
  // word segmenter and the polyphone model (each optional). Throws
  // VaroreDezError.inputProcessingFailed on another variant, modelNotLoaded before loading,
  // and the dictionaries' download, read and parse failures.
  MandarinG2P mandarinG2PPipeline();
  // Kept across `cleanup` and applied to the pipeline at once when it exists.
  void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
  // Drops models, vocabulary, voices and pipeline; the next load starts over.
  void cleanup();

  VaroreDezVariant variant() const { return variant_; }
  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  const VaroreDezComputeUnits& computeUnits() const { return computeUnits_; }

 private:
  std::optional<std::filesystem::path> loadedRepoDirectory() const;
  std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory) const;

  AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const VaroreDezComputeUnits computeUnits_;
  const VaroreDezVariant variant_;

  std::mutex loadLock_, voiceLock_, mandarinLock_;  // one builder each at a time
  mutable std::mutex stateLock_;                    // guards the fields below, held briefly
  std::map<VaroreDezStage::Case, std::shared_ptr<platform::ml::MLModel>> models_;
  std::shared_ptr<const VaroreDezVocab> vocab_;
  std::unordered_map<std::string, std::shared_ptr<const VaroreDezVoicePack>> voicePacks_;
  std::optional<std::filesystem::path> repoDirectory_;
  std::optional<MandarinG2P> mandarinG2P_;
  MandarinCustomLexicon mandarinCustomLexicon_;
};

}  // namespace corvane
