#include "Corvane/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace corvane {

OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {
  switch (kind) {
    case Kind::modelNotLoaded:
      description_ = "Model not loaded: " + message_;
      break;
    case Kind::invalidConfiguration:
      description_ = "Invalid configuration: " + message_;
      break;
    case Kind::invalidBatchSize:
      description_ = "Invalid batch size: " + message_;
      break;
    case Kind::processingFailed:
      description_ = "Processing failed: " + message_;
      break;
    case Kind::exportFailed:
      description_ = "Failed to export data: " + message_;
      break;
    case Kind::noSpeechDetected:
      description_ = "No speech detected in audio";
      break;
  }
}

}  // namespace corvane
