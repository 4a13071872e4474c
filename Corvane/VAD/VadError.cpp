/*
 * Builds the text for an error kind, using the message only for processing and configuration
 * failures; a value outside the enumeration yields an empty string.
 */
#include "Corvane/VAD/VadError.hpp"

namespace corvane {

std::string describe(VadErrorKind kind, const std::string& message) {
  switch (kind) {
    case VadErrorKind::modelProcessingFailed:
      return "Model processing failed: " + message;
    case VadErrorKind::notInitialized:
      return "VAD system not initialized";
    case VadErrorKind::modelLoadingFailed:
      return "Failed to load VAD model";
    case VadErrorKind::invalidConfiguration:
      return "Invalid configuration: " + message;
  }
  return {};
}

}  // namespace corvane
