/*
 * Makes the recognition errors, each with its kind, its payload and the finished text for what().
 * Where there is a payload, the description is built first, because the return statement moves the
 * payload away and it must not be read afterwards. Cases without a payload leave the message empty
 * and use a fixed text.
 */
#include "Corvane/ASR/Parakeet/ASRError.hpp"

namespace corvane {

ASRError ASRError::processingFailed(std::string message) {
  std::string description = "ASR processing failed: " + message;
  return {Kind::processingFailed, std::move(message), std::move(description)};
}

ASRError ASRError::unsupportedPlatform(std::string message) {
  // The message is the whole description, with no prefix, so it is copied here before being moved
  // below.
  std::string description = message;
  return {Kind::unsupportedPlatform, std::move(message), std::move(description)};
}

ASRError ASRError::streamingConversionFailed(std::string underlyingDescription) {
  std::string description = "Streaming audio conversion failed: " + underlyingDescription;
  return {Kind::streamingConversionFailed, std::move(underlyingDescription), std::move(description)};
}

// The one case that fills path(). The path also appears in the description, while the message
// holds just the underlying text.
ASRError ASRError::fileAccessFailed(std::string path, std::string underlyingDescription) {
  std::string description = "Failed to access audio file at " + path + ": " + underlyingDescription;
  return {Kind::fileAccessFailed, std::move(underlyingDescription), std::move(description), std::move(path)};
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
  std::string description = "Encoder ANE program failed to instantiate: " + message;
  return {Kind::encoderInstantiationFailed, std::move(message), std::move(description)};
}

ASRError ASRError::notInitialized() {
  return {Kind::notInitialized, {}, "AsrManager not initialized. Call initialize() first."};
}

ASRError ASRError::invalidAudioData() {
  return {Kind::invalidAudioData, {}, "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}

ASRError ASRError::modelLoadFailed() { return {Kind::modelLoadFailed, {}, "Failed to load Parakeet CoreML models."}; }

ASRError ASRError::modelCompilationFailed() {
  return {Kind::modelCompilationFailed, {}, "CoreML model compilation failed after recovery attempts."};
}

}  // namespace corvane
