#pragma once
// A PocketTTS streaming session: texts in, one stream of audio frames out. The session keeps
// the voice conditioning, the Mimi decoder state and the noise generator for its whole life,
// so consecutive texts continue one decoder stream and a seeded session repeats its audio.
// Each text is cut into chunks; every chunk starts again from the voice state.
//
// Two back ends, fixed when the session is made: the separate models, with the voice's
// key-value cache conditioned once and copied for every chunk; or the stateful model, whose
// engine conditions the voice on the first chunk and restores its half-precision snapshot
// before every chunk.
//
// `enqueue` and `finish` never wait; `cancel` returns once generation has stopped. Frames of
// a session carry its utterance index. Letting go of the session ends its input as `finish`
// does: texts already queued are still spoken, then the stream ends and the generation
// thread goes away.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Corvane/Shared/UnboundedQueue.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsFrameStream.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsStateEngine.hpp"
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSynthesisLoop.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

class PocketTtsSession {
 public:
  // The separate-model back end: models and the voice-conditioned cache (never modified).
  struct IOConfiguration {
    PocketTtsSynthesizer::PocketTtsIOModels models;
    KVCacheState voiceKVSnapshot;
  };
  // The stateful back end: the model's two functions and the voice to condition.
  struct StateConfiguration {
    PocketTtsStateModels stateModels;
    PocketTtsVoiceData stateVoiceData;
  };
  struct Setup {
    std::optional<IOConfiguration> io;
    std::optional<StateConfiguration> state;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    PocketTtsSynthesizer::MultiArrayPtr bosEmb;
    float temperature = PocketTtsConstants::temperature;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    PocketTtsSynthesizer::PocketTtsAudioPath audio;
  };

  // Made by the synthesizer's session factories, which start it.
  explicit PocketTtsSession(Setup setup);
  ~PocketTtsSession();
  PocketTtsSession(const PocketTtsSession&) = delete;
  PocketTtsSession& operator=(const PocketTtsSession&) = delete;

  // Starts the generation thread, which waits for text. Called once.
  void start();

  PocketTtsFrameStream frames() const;
  // Queues one text; ignored once the input is closed.
  void enqueue(std::string text);
  // Closes the input: queued texts are still spoken, then `frames` ends.
  void finish();
  // Stops generation after the current step, closes the input and waits for the thread.
  // Any number of threads may cancel at once: each returns once generation has stopped.
  void cancel();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread generation_;
  std::thread::id generationId_;  // set by `start`, before the session is shared
  std::mutex joining_;            // one canceller joins the thread, the others wait for it
};

}  // namespace corvane
