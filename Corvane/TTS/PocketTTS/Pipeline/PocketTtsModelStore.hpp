#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceCloner.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsStateModels.hpp"

namespace platform::ml {
class MLModel;
}

namespace corvane {

// Everything loaded for one language pack at one precision and placement: the models with
// their discovered feature names, the constants, the preset voices and, for cloning, the
// Mimi encoder. It downloads through PocketTtsResourceDownloader and opens what the
// placement needs. Calls run one at a time (the lock is held for a whole call, so
// overlapping loads of one pack, voice or encoder wait for the first); the models it hands
// out are shared and predict concurrently.
class PocketTtsModelStore {
 public:
  // What synthesis reads of a loaded store, in one visit; absent until loaded.
  struct Contents {
    PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu;
    std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle;
    std::shared_ptr<platform::ml::MLModel> condStepModel;
    std::shared_ptr<platform::ml::MLModel> condPrefillModel;
    std::shared_ptr<platform::ml::MLModel> flowlmStepModel;
    std::shared_ptr<platform::ml::MLModel> flowDecoderModel;
    std::shared_ptr<platform::ml::MLModel> mimiDecoderModel;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeys;
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<std::filesystem::path> languageRootDirectory;
  };

  // `directory` is the model cache base (none: the synthesis cache root). No I/O.
  PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                      PocketTtsPrecision precision, PocketTtsModelPlacement placement);

  // Makes sure the pack is on disk, then opens the placement's models (checked against
  // their contracts), discovers their feature names and reads the constants. Returns at
  // once when loaded. Nothing is kept from a load that fails part-way (but the pack's
  // folder), so a later call tries again instead of reporting a half-loaded store as
  // loaded.
  void loadIfNeeded();
  // A preset voice by name, loaded once per name as given (downloaded when missing).
  // Throws modelNotFound "PocketTTS repository not loaded" before a load found the pack,
  // and the downloader's and loader's errors.
  PocketTtsVoiceData voiceData(const std::string& name);
  // "mimi_encoderv2.mlmodelc", downloaded when missing and opened once on CPU and GPU.
  void loadMimiEncoderIfNeeded();
  // Whether the encoder exists at the repository root; false before a load.
  bool isMimiEncoderAvailable() const;
  // A voice cloned with the loaded Mimi encoder and, when the pack has both projection files,
  // its speaker projection; never cached. Throw modelNotFound before
  // `loadMimiEncoderIfNeeded`, and the cloner's errors.
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
  PocketTtsVoiceData cloneVoice(std::span<const float> samples);

  // Each throws PocketTTSError.modelNotFound with its fixed text when the piece is missing.
  std::shared_ptr<platform::ml::MLModel> condStep() const;
  std::shared_ptr<platform::ml::MLModel> condPrefill() const;
  std::shared_ptr<platform::ml::MLModel> flowlmStep() const;
  std::shared_ptr<platform::ml::MLModel> flowDecoder() const;
  std::shared_ptr<platform::ml::MLModel> mimiDecoder() const;
  std::shared_ptr<platform::ml::MLModel> mimiEncoder() const;
  PocketTtsStateModels stateModels() const;
  PocketTtsLayerKeys condStepLayerKeys() const;
  PocketTtsLayerKeys flowLMStepLayerKeys() const;
  PocketTtsMimiKeys mimiDecoderKeys() const;
  std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
  // The language pack's folder (not the repository's).
  std::filesystem::path repoDir() const;
  bool hasCondPrefill() const;
  std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;

  Contents contents() const;
  PocketTtsLanguage language() const { return language_; }
  PocketTtsPrecision precision() const { return precision_; }
  PocketTtsModelPlacement placement() const { return placement_; }

 private:
  // The pieces of a successful load, kept only once all of them are there.
  // `repository` is the repository folder, which the plan's paths start from.
  Contents loadSeparateModels(const std::filesystem::path& repository) const;
  Contents loadStatePipeline(const std::filesystem::path& repository) const;
  // Read once both files are whole; until then every clone tries again (and warns).
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
  std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::size_t expectedCount) const;
  std::shared_ptr<platform::ml::MLModel> openModel(const std::filesystem::path& repository, const std::string& role,
                                                   std::optional<std::string> functionName = std::nullopt) const;

  const AppLogger logger_;
  const PocketTtsLanguage language_;
  const std::optional<std::filesystem::path> directory_;
  const PocketTtsPrecision precision_;
  const PocketTtsModelPlacement placement_;

  mutable std::mutex lock_;  // held for a whole call
  Contents loaded_;
  std::shared_ptr<platform::ml::MLModel> mimiEncoderModel_;
  std::map<std::string, PocketTtsVoiceData> voiceCache_;
  std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
};

}  // namespace corvane
