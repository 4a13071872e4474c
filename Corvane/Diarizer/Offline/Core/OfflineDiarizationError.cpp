/*
 * Builds the readable text of an offline diarizer error by putting a fixed prefix for its kind
 * before the message.
 */
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace corvane {

std::string describe(OfflineDiarizationErrorKind kind, const std::string& message) {
  switch (kind) {
    case OfflineDiarizationErrorKind::modelNotLoaded:
      return "Model not loaded: " + message;
    case OfflineDiarizationErrorKind::invalidConfiguration:
      return "Invalid configuration: " + message;
    case OfflineDiarizationErrorKind::invalidBatchSize:
      return "Invalid batch size: " + message;
    case OfflineDiarizationErrorKind::processingFailed:
      return "Processing failed: " + message;
    case OfflineDiarizationErrorKind::exportFailed:
      return "Failed to export data: " + message;
    // The only kind that ignores the message.
    case OfflineDiarizationErrorKind::noSpeechDetected:
      return "No speech detected in audio";
  }
  // Reached only by a value outside the enumeration, which gets an empty text.
  return {};
}

}  // namespace corvane
