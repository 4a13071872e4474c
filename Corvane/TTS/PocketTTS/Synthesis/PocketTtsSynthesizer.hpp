#pragma once
// The synthesis entry points of PocketTTS. They keep no state: each call reads what it needs
// from the model store bound to the calling thread by `withModelStore` (the manager binds its
// store around every call), checks that it is loaded, and then:
// - `synthesizeStreaming` cuts the text into chunks and starts one generation thread that runs
//   the frame loop over them, returning at once a stream of frames (on the stateful placement
//   it speaks the text through a session instead);
// - `synthesize` reads that stream to its end and returns the samples and a WAV image;
// - `makeSession` builds a streaming session that conditions the voice once and speaks text
//   after text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"
#include "Corvane/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsAudioFrame.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsFrameStream.hpp"

namespace corvane {

class PocketTtsSession;

namespace PocketTtsSynthesizer {

// The model store of the calling thread's synthesis calls, absent outside `withModelStore`.
namespace Context {
PocketTtsModelStore* modelStore();
}

// Binds `store` as the calling thread's model store while it lives (bindings nest).
class ModelStoreBinding {
 public:
  explicit ModelStoreBinding(PocketTtsModelStore& store);
  ~ModelStoreBinding();
  ModelStoreBinding(const ModelStoreBinding&) = delete;
  ModelStoreBinding& operator=(const ModelStoreBinding&) = delete;

 private:
  PocketTtsModelStore* previous_;
};

// Runs `operation` with `store` bound and returns its result (or lets its error through).
template <class Operation>
decltype(auto) withModelStore(PocketTtsModelStore& store, Operation&& operation) {
  const ModelStoreBinding binding(store);
  return std::forward<Operation>(operation)();
}

// What the synthesis calls take of the model store, read in one visit.
using StoreContents = PocketTtsModelStore::Contents;

struct SynthesisResult {
  std::vector<std::uint8_t> audio;  // WAV image of `samples`, 16-bit mono 24 kHz, peak-normalized
  std::vector<float> samples;       // after the optional clean-up, before normalization
  int frameCount = 0;
  std::optional<int> eosStep;  // never set by batch synthesis
};

PocketTtsFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                         std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language);
PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature, std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language);

// Throws platform::net::CancellationError when the calling task is cancelled while it reads.
SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);
SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);

// The same entry points on store contents already read; the ones above read the bound
// store's `contents()` and call these.
PocketTtsFrameStream synthesizeStreaming(const StoreContents& store, const std::string& text,
                                         const PocketTtsVoiceData& voiceData, float temperature,
                                         std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language);
SynthesisResult synthesize(const StoreContents& store, const std::string& text, const PocketTtsVoiceData& voiceData,
                           float temperature, std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);
std::shared_ptr<PocketTtsSession> makeSession(const StoreContents& store, const PocketTtsVoiceData& voiceData,
                                              float temperature, std::optional<std::uint64_t> seed,
                                              PocketTtsLanguage language);
std::shared_ptr<PocketTtsSession> makeStateSession(const StoreContents& store, const PocketTtsVoiceData& voiceData,
                                                   float temperature, std::optional<std::uint64_t> seed,
                                                   PocketTtsLanguage language, int maxTokensPerChunk);

// A started session (token budget 50 per chunk).
std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language);
// A started session of the stateful placement.
std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   int maxTokensPerChunk);

}  // namespace PocketTtsSynthesizer

}  // namespace corvane
