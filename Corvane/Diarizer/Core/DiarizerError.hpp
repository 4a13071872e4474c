#pragma once
#include <exception>
#include <string>

namespace corvane {

// Failures of the chunked diarizer and of the aligned-array helpers it uses.
class DiarizerError : public std::exception {
 public:
  enum class Kind {
    processingFailed,
    notInitialized,
    modelDownloadFailed,
    modelCompilationFailed,
    embeddingExtractionFailed,
    invalidAudioData,
    memoryAllocationFailed,
    invalidArrayBounds,
  };

  static DiarizerError processingFailed(std::string message) {
    return DiarizerError(Kind::processingFailed, std::move(message));
  }
  static DiarizerError notInitialized() { return DiarizerError(Kind::notInitialized); }
  static DiarizerError modelDownloadFailed() { return DiarizerError(Kind::modelDownloadFailed); }
  static DiarizerError modelCompilationFailed() { return DiarizerError(Kind::modelCompilationFailed); }
  static DiarizerError embeddingExtractionFailed() { return DiarizerError(Kind::embeddingExtractionFailed); }
  static DiarizerError invalidAudioData() { return DiarizerError(Kind::invalidAudioData); }
  static DiarizerError memoryAllocationFailed() { return DiarizerError(Kind::memoryAllocationFailed); }
  static DiarizerError invalidArrayBounds() { return DiarizerError(Kind::invalidArrayBounds); }

  Kind kind() const { return kind_; }
  // The text of `processingFailed`; empty for the other cases.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  DiarizerError(Kind kind, std::string message = {});

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace corvane
