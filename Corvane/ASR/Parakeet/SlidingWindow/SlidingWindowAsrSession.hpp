#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Corvane/ASR/Parakeet/AsrModels.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioStream.hpp"

namespace corvane {

// The live recognizers of one capture setup: per audio source at most one sliding-window
// recognizer, all sharing one loaded batch bundle, and, apart from those, at most one
// streaming engine. Creating for a source that already has one returns the existing one.
// Creations for one source run one after another, so two concurrent ones give the same
// recognizer; cleanup() waits for creations under way, then cancels and forgets all.
class SlidingWindowAsrSession {
 public:
  using Streams = std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>;
  using Engines = std::map<AudioSource, std::shared_ptr<StreamingAsrManager>>;

  SlidingWindowAsrSession();

  // Downloads (when missing) and loads the v3 int8 Parakeet models once.
  void loadModels();
  // The source's recognizer, or a new one over the shared bundle (loading it first when
  // needed), started for the source. Throws SlidingWindowAsrError::modelsNotLoaded when
  // loading left no models, and the recognizer's own errors (an invalid configuration);
  // nothing is stored then.
  std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
  std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
  // Forgets the source's recognizer without stopping it.
  void removeStream(AudioSource source);
  Streams activeStreams() const;

  // The source's engine, or a new one of the variant with its models loaded.
  std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
  std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
  // Forgets the source's engine without resetting it.
  void removeEngine(AudioSource source);

  // Cancels every recognizer, resets every engine (ignoring failures) and forgets them
  // and the loaded models. The session can be used again afterwards.
  void cleanup();

 private:
  std::optional<AsrModels> loadedModelsOrLoad();
  std::mutex& creationMutex(AudioSource source);

  const AppLogger logger_{"SlidingWindowSession"};
  // Held while the models load, so that they load once.
  std::mutex loadMutex_;
  std::optional<AsrModels> loadedModels_;
  mutable std::mutex mapsMutex_;
  Streams streams_;
  Engines engines_;
  // Held while a source's recognizer or engine is made.
  std::mutex microphoneCreation_;
  std::mutex systemCreation_;
};

}  // namespace corvane
