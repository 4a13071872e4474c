#pragma once
#include <string>
#include <utility>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class VadErrorKind { modelProcessingFailed, notInitialized, modelLoadingFailed, invalidConfiguration };

// "Model processing failed: <message>", "VAD system not initialized", "Failed to load VAD model",
// "Invalid configuration: <message>".
std::string describe(VadErrorKind kind, const std::string& message);

// Errors of the Silero-style detector and its segmentation rules.
class VadError : public FamilyError<VadErrorKind> {
  using FamilyError::FamilyError;

 public:
  static VadError modelProcessingFailed(std::string message) {
    return {Kind::modelProcessingFailed, std::move(message)};
  }
  static VadError notInitialized() { return {Kind::notInitialized}; }
  static VadError modelLoadingFailed() { return {Kind::modelLoadingFailed}; }
  // A rule of `VadSegmentationConfig` broken: the message names the field.
  static VadError invalidConfiguration(std::string message) { return {Kind::invalidConfiguration, std::move(message)}; }
};

}  // namespace corvane
