/*
 * Turns each request into a synthesizer call with this manager's model store bound around it. A
 * synthesis or session call first passes the initialized check, then settles the voice, either a
 * name or ready voice data, and then runs inside withModelStore, where the lambda passes the
 * pack's language but no store. Cloning goes straight to the store and skips the check. The lock
 * covers the flag and the default voice only, and is released before slow work starts.
 */
#include "Corvane/TTS/PocketTTS/PocketTtsManager.hpp"

#include "Corvane/Shared/Download/DownloadSupport.hpp"
#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceCloner.hpp"
#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSession.hpp"

namespace corvane {

namespace fs = std::filesystem;

// The store is built from the language parameter, not from language_, because members are
// initialized in declaration order and language_ comes after modelStore_.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement)
    : logger_("PocketTtsManager"),
      modelStore_(language, std::move(directory), precision, placement),
      language_(language),
      defaultVoice_(std::move(defaultVoice)) {}

void PocketTtsManager::initialize() {
  // Loading comes first and outside the lock: if it throws, the flag is not set, and isAvailable
  // does not have to wait for a download.
  modelStore_.loadIfNeeded();
  {
    std::lock_guard guard(lock_);
    isInitialized_ = true;
  }
  logger_.notice("PocketTtsManager initialized");
}

bool PocketTtsManager::isAvailable() const {
  std::lock_guard guard(lock_);
  return isInitialized_;
}

void PocketTtsManager::requireInitialized() const {
  std::lock_guard guard(lock_);
  if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

std::string PocketTtsManager::voiceForCall(const std::optional<std::string>& voice) const {
  // This check takes and releases lock_ by itself, so it has to come before the guard below:
  // std::mutex is not recursive, and locking it twice on one thread is undefined behaviour.
  requireInitialized();
  std::lock_guard guard(lock_);
  // Only an absent voice falls back to the default; an empty string counts as given and is passed
  // on. The result is a copy, so a later setDefaultVoice does not change a call under way.
  return voice.value_or(defaultVoice_);
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float temperature, bool deEss, int maxTokensPerChunk) {
  return synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, int maxTokensPerChunk) {
  requireInitialized();
  // Capturing by reference works here because withModelStore returns the lambda's result, so the
  // lambda has run before the arguments go away.
  return PocketTtsSynthesizer::withModelStore(modelStore_,
                                              [&] {
                                                return PocketTtsSynthesizer::synthesize(text, voiceData, temperature,
                                                                                        std::nullopt, deEss,
                                                                                        maxTokensPerChunk, language_);
                                              })
      .audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                           const std::optional<std::string>& voice,
                                                                           float temperature, bool deEss,
                                                                           int maxTokensPerChunk) {
  const std::string name = voiceForCall(voice);
  return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
    return PocketTtsSynthesizer::synthesize(text, name, temperature, std::nullopt, deEss, maxTokensPerChunk, language_);
  });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                           const std::optional<std::string>& voice, float temperature,
                                                           int maxTokensPerChunk) {
  const std::string name = voiceForCall(voice);
  return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
    return PocketTtsSynthesizer::synthesizeStreaming(text, name, temperature, std::nullopt, maxTokensPerChunk,
                                                     language_);
  });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                           float temperature, int maxTokensPerChunk) {
  requireInitialized();
  return PocketTtsSynthesizer::withModelStore(modelStore_, [&] {
    return PocketTtsSynthesizer::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk,
                                                     language_);
  });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const std::optional<std::string>& voice,
                                                                float temperature, std::optional<std::uint64_t> seed) {
  const std::string name = voiceForCall(voice);
  // Takes the named voice's data from the store, then hands over to the other overload, which
  // checks the flag again; a cleanup between the two checks makes this call throw.
  return makeSession(modelStore_.voiceData(name), temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                                std::optional<std::uint64_t> seed) {
  requireInitialized();
  return PocketTtsSynthesizer::withModelStore(
      modelStore_, [&] { return PocketTtsSynthesizer::makeSession(voiceData, temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const fs::path& outputURL,
                                        const std::optional<std::string>& voice, float temperature, bool deEss,
                                        int maxTokensPerChunk) {
  const std::vector<std::uint8_t> wav = synthesize(text, voice, temperature, deEss, maxTokensPerChunk);
  // The view gets an explicit length because WAV bytes can contain zeros. It borrows the bytes of
  // wav, which lives until the method ends.
  download::writeAtomically(outputURL, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
  logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
  std::lock_guard guard(lock_);
  defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
  std::lock_guard guard(lock_);
  // Calls already past their last check carry on; later ones throw until initialize has run again.
  isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_.isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& recording) {
  // The Mimi encoder has to be loaded before the store can turn a recording into voice data, so
  // both cloneVoice overloads ask for it first.
  modelStore_.loadMimiEncoderIfNeeded();
  return modelStore_.cloneVoice(recording);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(std::span<const float> samples) {
  modelStore_.loadMimiEncoderIfNeeded();
  return modelStore_.cloneVoice(samples);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& recording, const fs::path& file) {
  // If saving throws, the caller does not get the voice either; cloneVoice followed by
  // saveClonedVoice keeps it in hand.
  PocketTtsVoiceData voice = cloneVoice(recording);
  PocketTtsVoiceCloner::saveVoice(voice, file);
  return voice;
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
  PocketTtsVoiceCloner::saveVoice(voice, file);
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& file) {
  return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace corvane
