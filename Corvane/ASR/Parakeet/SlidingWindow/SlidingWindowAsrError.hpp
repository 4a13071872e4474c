#pragma once
#include <exception>
#include <string>
#include <utility>

#include "Corvane/Shared/AudioStream.hpp"
#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class SlidingWindowAsrErrorKind {
  streamAlreadyExists,
  audioBufferProcessingFailed,
  audioConversionFailed,
  modelProcessingFailed,
  invalidConfiguration,
  modelsNotLoaded,
  bufferOverflow,
};
// "Invalid configuration: <message>", "ASR models have not been loaded", "Audio buffer
// overflow occurred"; the other cases pass their sentence themselves.
std::string describe(SlidingWindowAsrErrorKind kind, const std::string& message);

// The errors of the sliding-window recognizer and its session. The cases that wrap an
// error carry its description as their message.
class SlidingWindowAsrError : public FamilyError<SlidingWindowAsrErrorKind> {
  using FamilyError::FamilyError;

 public:
  // "A stream already exists for source: <source>"; the message is the source's name.
  static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
  // "Audio buffer processing failed: <the error's description>".
  static SlidingWindowAsrError audioBufferProcessingFailed(const std::exception_ptr& error);
  // "Audio conversion failed: <the error's description>".
  static SlidingWindowAsrError audioConversionFailed(const std::exception_ptr& error);
  // "Model processing failed: <the error's description>".
  static SlidingWindowAsrError modelProcessingFailed(const std::exception_ptr& error);
  static SlidingWindowAsrError invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, std::move(message)};
  }
  static SlidingWindowAsrError modelsNotLoaded() { return {Kind::modelsNotLoaded}; }
  static SlidingWindowAsrError bufferOverflow() { return {Kind::bufferOverflow}; }
};

}  // namespace corvane
