#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsFrameStream.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesizer.hpp"

namespace corvane {

class PocketTtsSession;

// The PocketTTS engine's entry point: create it for a language pack, a precision, a
// placement and a default voice, `initialize` once (download and load), then ask for WAV
// bytes, detailed results, a file, a stream of frames or a session; clone voices from
// recordings. The manager holds one model store and binds it for the synthesizer around
// every call. Calls may come from several threads: only the manager's own fields are
// locked, so syntheses run side by side on the shared models.
class PocketTtsManager {
 public:
  explicit PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                            PocketTtsLanguage language = PocketTtsLanguage::english,
                            std::optional<std::filesystem::path> directory = std::nullopt,
                            PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                            PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);

  // Loads the store (downloading what is missing). A failure leaves the manager
  // uninitialized; a later call tries again.
  void initialize();
  bool isAvailable() const;
  PocketTtsLanguage language() const { return language_; }

  // Every synthesis and session call throws PocketTTSError.modelNotFound
  // "PocketTTS model not initialized" before `initialize`. A voice name left out is the
  // default voice.
  std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = std::nullopt,
                                       float temperature = PocketTtsConstants::temperature, bool deEss = false,
                                       int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  std::vector<std::uint8_t> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                       float temperature = PocketTtsConstants::temperature, bool deEss = false,
                                       int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
      const std::string& text, const std::optional<std::string>& voice = std::nullopt,
      float temperature = PocketTtsConstants::temperature, bool deEss = false,
      int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  // Returns once the voice is resolved and the models are there; frames follow as they are
  // decoded, raw (no filters).
  PocketTtsFrameStream synthesizeStreaming(const std::string& text,
                                           const std::optional<std::string>& voice = std::nullopt,
                                           float temperature = PocketTtsConstants::temperature,
                                           int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                           float temperature = PocketTtsConstants::temperature,
                                           int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
  std::shared_ptr<PocketTtsSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                float temperature = PocketTtsConstants::temperature,
                                                std::optional<std::uint64_t> seed = std::nullopt);
  std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                float temperature = PocketTtsConstants::temperature,
                                                std::optional<std::uint64_t> seed = std::nullopt);
  // The WAV of `synthesize` written beside `outputURL` and moved over it once whole, so an
  // existing file stays as it was until the new one is complete, and whenever a step fails.
  void synthesizeToFile(const std::string& text, const std::filesystem::path& outputURL,
                        const std::optional<std::string>& voice = std::nullopt,
                        float temperature = PocketTtsConstants::temperature, bool deEss = false,
                        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

  void setDefaultVoice(std::string voice);
  // Back to uninitialized; the store keeps what it loaded, so `initialize` is quick again.
  void cleanup();

  // Cloning needs no `initialize` (but only a loaded store knows the pack's projection).
  bool isVoiceCloningAvailable() const;
  PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording);
  PocketTtsVoiceData cloneVoice(std::span<const float> samples);
  PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& recording, const std::filesystem::path& file);
  void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
  PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file);

 private:
  // Throws PocketTTSError.modelNotFound "PocketTTS model not initialized" before `initialize`.
  void requireInitialized() const;
  // The voice, or the default voice when none is given; throws as requireInitialized.
  std::string voiceForCall(const std::optional<std::string>& voice) const;

  AppLogger logger_;
  PocketTtsModelStore modelStore_;
  const PocketTtsLanguage language_;

  mutable std::mutex lock_;  // guards the two fields below
  std::string defaultVoice_;
  bool isInitialized_ = false;
};

}  // namespace corvane
