/*
 * Keeps a registry of live recognizers by audio source: a creation takes the source's creation
 * mutex, looks in the map, builds outside the map lock and stores the result last. Sliding-window
 * recognizers draw on one model bundle, loaded on first need, while engines load their own models.
 * Locks are taken in one order, creation mutex first, then the load or map mutex, and those two
 * are not held together. Cleanup takes both creation mutexes, so it cannot overlap a creation.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"

namespace corvane {

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

// Streams and engines of one source share a mutex, so createStream() and createEngine() for the
// microphone wait for each other, while a microphone and a system creation can run side by side.
// Every source other than the microphone maps to the system mutex.
std::mutex& SlidingWindowAsrSession::creationMutex(AudioSource source) {
  return source == AudioSource::microphone ? microphoneCreation_ : systemCreation_;
}

// The lock spans download and load, so a second caller waits, then finds the bundle and returns.
// If either step throws, loadedModels_ stays empty and a later call tries again.
void SlidingWindowAsrSession::loadModels() {
  std::lock_guard lock(loadMutex_);
  if (loadedModels_) {
    logger_.info("Models already loaded, skipping initialization");
    return;
  }
  logger_.info("Loading ASR models for session...");
  const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  loadedModels_ = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  logger_.info("ASR models loaded successfully");
}

std::optional<AsrModels> SlidingWindowAsrSession::loadedModelsOrLoad() {
  {
    std::lock_guard lock(loadMutex_);
    // This lock must end before loadModels(), which takes the same non-recursive mutex. Another
    // thread may load in the gap; loadModels() checks again, so the bundle is not loaded twice.
    if (loadedModels_) return loadedModels_;
  }
  loadModels();
  std::lock_guard lock(loadMutex_);
  return loadedModels_;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
  std::lock_guard creation(creationMutex(source));
  // The config argument is ignored when a recognizer already exists.
  if (auto existing = getStream(source)) {
    logger_.warning("Stream already exists for source: " + std::string(toString(source)) +
                    ". Returning existing stream.");
    return existing;
  }
  const std::optional<AsrModels> models = loadedModelsOrLoad();
  if (!models) throw SlidingWindowAsrError::modelsNotLoaded();
  logger_.info("Creating new stream for source: " + std::string(toString(source)));
  auto recognizer = std::make_shared<SlidingWindowAsrManager>(config);
  recognizer->loadModels(*models);
  recognizer->startStreaming(source);
  // Stored only after loading and starting succeeded, so a throw above leaves the source free for
  // another attempt, and getStream() returns null until then.
  std::lock_guard maps(mapsMutex_);
  streams_[source] = recognizer;
  return recognizer;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
  std::lock_guard maps(mapsMutex_);
  const auto found = streams_.find(source);
  return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
  std::lock_guard maps(mapsMutex_);
  if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + std::string(toString(source)));
}

// Returns a snapshot: later additions and removals don't show in it, but its pointers share
// ownership and keep the recognizers alive.
SlidingWindowAsrSession::Streams SlidingWindowAsrSession::activeStreams() const {
  std::lock_guard maps(mapsMutex_);
  return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
  std::lock_guard creation(creationMutex(source));
  if (auto existing = getEngine(source)) {
    logger_.warning("Engine already exists for source: " + std::string(toString(source)) +
                    ". Returning existing engine.");
    return existing;
  }
  logger_.info("Creating " + variant.displayName() + " engine for source: " + std::string(toString(source)));
  std::shared_ptr<StreamingAsrManager> engine = variant.createManager();
  engine->loadModels();
  // The map lock is taken only now, so lookups are not blocked while the engine loads its models.
  std::lock_guard maps(mapsMutex_);
  engines_[source] = engine;
  return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
  std::lock_guard maps(mapsMutex_);
  const auto found = engines_.find(source);
  return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
  std::lock_guard maps(mapsMutex_);
  if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + std::string(toString(source)));
}

void SlidingWindowAsrSession::cleanup() {
  // No creation is under way while both are held: whatever one made is in the maps.
  std::scoped_lock creations(microphoneCreation_, systemCreation_);
  logger_.info("Cleaning up SlidingWindowAsrSession...");
  Streams streams;
  Engines engines;
  {
    std::lock_guard maps(mapsMutex_);
    // Emptying the maps by exchange lets the cancels and resets below run without the map lock.
    streams = std::exchange(streams_, {});
    engines = std::exchange(engines_, {});
  }
  for (auto& [source, recognizer] : streams) {
    recognizer->cancel();
    logger_.info("Cancelled stream for source: " + std::string(toString(source)));
  }
  for (auto& [source, engine] : engines) {
    try {
      engine->reset();
    } catch (const std::exception&) {
      // A stream that cannot be reset is forgotten all the same.
    }
    logger_.info("Reset engine for source: " + std::string(toString(source)));
  }
  std::lock_guard lock(loadMutex_);
  loadedModels_.reset();
  logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace corvane
