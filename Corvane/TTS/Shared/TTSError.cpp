/*
 * Builds the readable message for a synthesis error from its kind and one text, which is a model
 * name or a detail depending on the kind.
 */
#include "Corvane/TTS/Shared/TTSError.hpp"

namespace corvane {

std::string describe(TTSErrorKind kind, const std::string& message) {
  switch (kind) {
    case TTSErrorKind::downloadFailed:
      return "Download failed: " + message;
    case TTSErrorKind::corruptedModel:
      return "Model " + message + " is corrupted";
    case TTSErrorKind::modelNotFound:
      return "Model " + message + " not found";
    case TTSErrorKind::processingFailed:
      return "Processing failed: " + message;
  }
  // Reached only by a value outside the enumerators.
  return message;
}

}  // namespace corvane
