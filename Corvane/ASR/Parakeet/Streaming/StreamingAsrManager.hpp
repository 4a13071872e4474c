#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::audio {
class AudioPCMBuffer;
}  // namespace platform::audio

namespace corvane {

// The contract every cache-aware streaming recognizer offers, so that a caller can keep
// engines of different model families behind one interface:
//
//   std::shared_ptr<StreamingAsrManager> engine = variant.createManager();
//   engine->loadModels();
//   engine->setPartialTranscriptCallback([](const std::string& text) { ... });
//   for (each captured buffer) { engine->appendAudio(buffer); engine->processBufferedAudio(); }
//   std::string text = engine->finish();
//   engine->reset();  // next utterance; or engine->cleanup() to release the models
//
// Every implementation serialises its own calls: one call runs at a time, any thread may
// make it, and a call waits for the one running. Callbacks run synchronously inside the
// processing call that produced their text, on the thread that made that call, with the
// engine's state already updated; they may read the engine (its getters) but should
// return quickly.
class StreamingAsrManager {
 public:
  using TranscriptCallback = std::function<void(const std::string& transcript)>;

  virtual ~StreamingAsrManager() = default;

  // A human-readable engine name for log lines.
  virtual std::string displayName() const = 0;
  // Fetches missing model files into the model cache and loads them; must have completed
  // before audio is processed.
  virtual void loadModels() = 0;
  // Converts the buffer to 16 kHz mono float samples and buffers them; decodes nothing.
  virtual void appendAudio(const platform::audio::AudioPCMBuffer& buffer) = 0;
  // Decodes every complete chunk of the buffered audio and keeps the rest buffered.
  virtual void processBufferedAudio() = 0;
  // Decodes all audio still buffered and returns the final transcript.
  virtual std::string finish() = 0;
  // Forgets buffered audio, decoded tokens and streaming state; the models stay.
  virtual void reset() = 0;
  // Resets and releases the models. Never fails.
  virtual void cleanup() = 0;
  // Replaces the callback that receives the running transcript after a chunk that
  // produced new tokens.
  virtual void setPartialTranscriptCallback(TranscriptCallback callback) = 0;
  // The running transcript decoded so far.
  virtual std::string getPartialTranscript() const = 0;
};

// Side interfaces that only some engines offer; a caller holding a StreamingAsrManager
// tests for them with dynamic_cast.
class StreamingAsrTokenTimestampProvider {
 public:
  virtual ~StreamingAsrTokenTimestampProvider() = default;
  // The start time in milliseconds of each decoded token.
  virtual std::vector<int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
 public:
  virtual ~StreamingAsrRawTokenProvider() = default;
  // The vocabulary piece of each decoded token.
  virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
 public:
  virtual ~StreamingAsrEouProvider() = default;
  // The stream time in milliseconds of each confirmed end of utterance.
  virtual std::vector<int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace corvane
