/*
 * Turns an error kind and its message into readable text: seven kinds put a fixed prefix before
 * the message, while two return a fixed sentence and drop it.
 */
#include "Corvane/Diarizer/Sortformer/SortformerError.hpp"

namespace corvane {

std::string describe(SortformerErrorKind kind, const std::string& message) {
  switch (kind) {
    case SortformerErrorKind::modelLoadFailed:
      return "Failed to load Sortformer model: " + message;
    case SortformerErrorKind::preprocessorFailed:
      return "Preprocessor failed: " + message;
    case SortformerErrorKind::inferenceFailed:
      return "Inference failed: " + message;
    case SortformerErrorKind::invalidState:
      return "Invalid state: " + message;
    case SortformerErrorKind::configurationError:
      return "Configuration error: " + message;
    case SortformerErrorKind::insufficientChunkLength:
      return "Insufficient chunk length: " + message;
    case SortformerErrorKind::insufficientPredsLength:
      return "Insufficient preds length: " + message;
    case SortformerErrorKind::notInitialized:
      return "Sortformer diarizer not initialized. Call initialize() first.";
    case SortformerErrorKind::invalidAudioData:
      return "Invalid audio data provided.";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. With no
  // default case, a compiler can warn when a new kind has no text here.
  return message;
}

}  // namespace corvane
