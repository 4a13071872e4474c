#pragma once
#include <string>
#include <utility>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class CohereAsrErrorKind {
  modelNotFound,
  encodingFailed,
  decodingFailed,
  invalidInput,
  generationFailed,
  invalidConfiguration
};

// Each case's fixed prefix followed by its message ("Model not found: ...").
std::string describe(CohereAsrErrorKind kind, const std::string& message);

// Errors of the Cohere recognizer. `generationFailed` is there for callers; the
// recognizer itself never throws it.
class CohereAsrError : public FamilyError<CohereAsrErrorKind> {
  using FamilyError::FamilyError;

 public:
  static CohereAsrError modelNotFound(std::string message) { return {Kind::modelNotFound, std::move(message)}; }
  static CohereAsrError encodingFailed(std::string message) { return {Kind::encodingFailed, std::move(message)}; }
  static CohereAsrError decodingFailed(std::string message) { return {Kind::decodingFailed, std::move(message)}; }
  static CohereAsrError invalidInput(std::string message) { return {Kind::invalidInput, std::move(message)}; }
  static CohereAsrError generationFailed(std::string message) { return {Kind::generationFailed, std::move(message)}; }
  static CohereAsrError invalidConfiguration(std::string message) {
    return {Kind::invalidConfiguration, std::move(message)};
  }
};

}  // namespace corvane
