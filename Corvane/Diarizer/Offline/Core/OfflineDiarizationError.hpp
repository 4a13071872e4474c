#pragma once
#include <exception>
#include <string>

namespace corvane {

// The error every stage of the offline diarizer throws. `what()` is the case's
// description ("Processing failed: " followed by the message, and so on).
class OfflineDiarizationError : public std::exception {
 public:
  enum class Kind {
    modelNotLoaded,
    invalidConfiguration,
    invalidBatchSize,
    processingFailed,
    exportFailed,
    noSpeechDetected,
  };

  static OfflineDiarizationError modelNotLoaded(std::string message) {
    return {Kind::modelNotLoaded, std::move(message)};
  }
  static OfflineDiarizationError invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, std::move(message)};
  }
  static OfflineDiarizationError invalidBatchSize(std::string message) {
    return {Kind::invalidBatchSize, std::move(message)};
  }
  static OfflineDiarizationError processingFailed(std::string message) {
    return {Kind::processingFailed, std::move(message)};
  }
  static OfflineDiarizationError exportFailed(std::string message) { return {Kind::exportFailed, std::move(message)}; }
  static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

  Kind kind() const { return kind_; }
  // The case's text; empty for `noSpeechDetected`.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  OfflineDiarizationError(Kind kind, std::string message);

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace corvane
