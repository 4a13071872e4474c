/*
 * Turns an error kind and its message into one line of text by putting the kind's fixed prefix
 * before the message.
 */
#include "Corvane/ASR/Cohere/CohereAsrError.hpp"

namespace corvane {

std::string describe(CohereAsrErrorKind kind, const std::string& message) {
  switch (kind) {
    case CohereAsrErrorKind::modelNotFound:
      return "Model not found: " + message;
    case CohereAsrErrorKind::encodingFailed:
      return "Encoding failed: " + message;
    case CohereAsrErrorKind::decodingFailed:
      return "Decoding failed: " + message;
    case CohereAsrErrorKind::invalidInput:
      return "Invalid input: " + message;
    case CohereAsrErrorKind::generationFailed:
      return "Generation failed: " + message;
    case CohereAsrErrorKind::invalidConfiguration:
      return "Invalid configuration: " + message;
  }
  // Reached only by a value outside the enumerators; a new kind needs its own case above.
  return {};
}

}  // namespace corvane
