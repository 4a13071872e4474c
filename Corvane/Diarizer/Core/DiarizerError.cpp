/*
 * Maps each failure kind to the text a user or log sees; message reaches the result only for
 * processingFailed and is ignored for the other kinds.
 */
#include "Corvane/Diarizer/Core/DiarizerError.hpp"

namespace corvane {

std::string describe(DiarizerErrorKind kind, const std::string& message) {
  switch (kind) {
    case DiarizerErrorKind::processingFailed:
      return "Processing failed: " + message;
    case DiarizerErrorKind::notInitialized:
      return "Diarization system not initialized. Call initialize() first.";
    case DiarizerErrorKind::modelDownloadFailed:
      return "Failed to download required models.";
    case DiarizerErrorKind::modelCompilationFailed:
      return "Failed to compile CoreML models.";
    case DiarizerErrorKind::embeddingExtractionFailed:
      return "Failed to extract speaker embedding from audio.";
    case DiarizerErrorKind::invalidAudioData:
      return "Invalid audio data provided.";
    case DiarizerErrorKind::memoryAllocationFailed:
      return "Failed to allocate ANE-aligned memory.";
    case DiarizerErrorKind::invalidArrayBounds:
      return "Array bounds exceeded for zero-copy view.";
  }
  // The switch has no default, so a compiler can warn when a new enumerator lacks a case; a value
  // outside the enumerators falls through to an empty string.
  return {};
}

}  // namespace corvane
