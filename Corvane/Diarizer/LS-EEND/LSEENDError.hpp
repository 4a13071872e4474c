#pragma once
#include <string>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class LSEENDErrorKind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };
std::string describe(LSEENDErrorKind kind, const std::string& message);

// Failures of the LS-EEND family: loading a model or its self-description, a
// prediction, an input of the wrong size, and a diarizer without a model.
class LSEENDError : public FamilyError<LSEENDErrorKind> {
  using FamilyError::FamilyError;

 public:
  static LSEENDError initializationFailed(std::string message) {
    return {Kind::initializationFailed, std::move(message)};
  }
  static LSEENDError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
  static LSEENDError invalidInputSize(std::string message) { return {Kind::invalidInputSize, std::move(message)}; }
  static LSEENDError notInitialized() { return {Kind::notInitialized}; }
};

}  // namespace corvane
