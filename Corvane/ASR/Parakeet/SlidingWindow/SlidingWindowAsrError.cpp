/*
 * Builds the recognizer's error values and the sentences shown for them. The wrapping factories
 * reduce a caught exception to its description, so the resulting error holds text and a kind but
 * not the original exception. `describe` puts the fixed prefix for the kind in front of that text.
 */
#include "Corvane/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

#include "Corvane/Shared/Download/DownloadTypes.hpp"

namespace corvane {

std::string describe(SlidingWindowAsrErrorKind kind, const std::string& message) {
  switch (kind) {
    case SlidingWindowAsrErrorKind::streamAlreadyExists:
      return "A stream already exists for source: " + message;
    case SlidingWindowAsrErrorKind::audioBufferProcessingFailed:
      return "Audio buffer processing failed: " + message;
    case SlidingWindowAsrErrorKind::audioConversionFailed:
      return "Audio conversion failed: " + message;
    case SlidingWindowAsrErrorKind::modelProcessingFailed:
      return "Model processing failed: " + message;
    case SlidingWindowAsrErrorKind::invalidConfiguration:
      return "Invalid configuration: " + message;
    case SlidingWindowAsrErrorKind::modelsNotLoaded:
      // This sentence is complete in itself, so `message` is ignored here and for
      // `bufferOverflow`.
      return "ASR models have not been loaded";
    case SlidingWindowAsrErrorKind::bufferOverflow:
      // Leaves the switch for the final return, which gives the function a result on every path.
      break;
  }
  return "Audio buffer overflow occurred";
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
  // Stores the bare source name; the surrounding sentence comes from `describe`.
  return {Kind::streamAlreadyExists, std::string(toString(source))};
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(const std::exception_ptr& error) {
  return {Kind::audioBufferProcessingFailed, describeError(error)};
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(const std::exception_ptr& error) {
  return {Kind::audioConversionFailed, describeError(error)};
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(const std::exception_ptr& error) {
  return {Kind::modelProcessingFailed, describeError(error)};
}

}  // namespace corvane
