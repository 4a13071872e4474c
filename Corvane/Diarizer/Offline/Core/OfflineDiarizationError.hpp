/*
 * Defines the error type of the offline diarizer as a kind plus a message. Throwing code calls the
 * static function for the wanted kind, which pairs the two, and the shared base class carries
 * them.
 */
#pragma once
#include <string>
#include <utility>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

// A new kind also needs its own case in describe, which otherwise returns an empty text for it.
enum class OfflineDiarizationErrorKind {
  modelNotLoaded,
  invalidConfiguration,
  invalidBatchSize,
  processingFailed,
  exportFailed,
  noSpeechDetected,
};

// "Processing failed: " followed by the message, and so on for each case.
std::string describe(OfflineDiarizationErrorKind kind, const std::string& message);

// The error every stage of the offline diarizer throws.
class OfflineDiarizationError : public FamilyError<OfflineDiarizationErrorKind> {
  using FamilyError::FamilyError;

 public:
  // The braces build the returned error through a constructor inherited from the base class; the
  // message is moved along.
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
  static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected}; }
};

}  // namespace corvane
