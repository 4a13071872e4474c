/*
 * Holds the catalogue's unified recognizers, which keep their configuration and collect audio but
 * do not recognize it. The shared base does the work, and the two final classes add only a display
 * name. Appended audio is resampled into one buffer under the mutex and stays there until reset()
 * or cleanup().
 */
#include "Corvane/ASR/Parakeet/Unified/UnifiedAsrManagers.hpp"

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"

namespace corvane {

namespace {

// The configuration the recognizers use when none is given.
platform::ml::MLModelConfiguration unifiedDefaultConfiguration() {
  // Only the compute units are set; the other fields keep the defaults of the type.
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
  return configuration;
}

}  // namespace

UnifiedManagerBase::UnifiedManagerBase(std::optional<platform::ml::MLModelConfiguration> configuration,
                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : configuration_(configuration.value_or(unifiedDefaultConfiguration())),
      config_(config),
      encoderPrecision_(encoderPrecision) {}

// displayName() is virtual, so the message names the concrete recognizer.
void UnifiedManagerBase::loadModels() {
  throw ASRError::processingFailed(displayName() + " is not available in this version of the library");
}

void UnifiedManagerBase::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

void UnifiedManagerBase::processBufferedAudio() { throw ASRError::notInitialized(); }

// Throws before touching the buffer, so the collected audio is still there afterwards.
std::string UnifiedManagerBase::finish() { throw ASRError::notInitialized(); }

void UnifiedManagerBase::reset() {
  std::lock_guard lock(mutex_);
  audioBuffer_.clear();
}

// Takes no lock itself: reset() locks mutex_, which is not recursive here, and locking it twice on
// one thread would deadlock.
void UnifiedManagerBase::cleanup() { reset(); }

void UnifiedManagerBase::setPartialTranscriptCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                       UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : UnifiedManagerBase(std::move(configuration), config, encoderPrecision) {}

// With the default geometry (13 + 13) × 1280 × 1000 / 16000 = 2080, which gives "(2080ms)".
std::string StreamingUnifiedAsrManager::displayName() const {
  return "Parakeet Unified 0.6B (" + std::to_string(config().latencyMs()) + "ms)";
}

UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                     UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : UnifiedManagerBase(std::move(configuration), config, encoderPrecision) {}

std::string UnifiedAsrManager::displayName() const { return "Parakeet Unified 0.6B (offline 15s batch)"; }

}  // namespace corvane
