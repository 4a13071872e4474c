#pragma once
#include <string>
#include <utility>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class DiarizerErrorKind {
  processingFailed,
  notInitialized,
  modelDownloadFailed,
  modelCompilationFailed,
  embeddingExtractionFailed,
  invalidAudioData,
  memoryAllocationFailed,
  invalidArrayBounds,
};

// "Processing failed: <message>", and one fixed sentence for each other case.
std::string describe(DiarizerErrorKind kind, const std::string& message);

// Failures of the chunked diarizer and of the aligned-array helpers it uses. The
// message is the text of `processingFailed`; empty for the other cases.
class DiarizerError : public FamilyError<DiarizerErrorKind> {
  using FamilyError::FamilyError;

 public:
  static DiarizerError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }
  static DiarizerError notInitialized() { return {Kind::notInitialized}; }
  static DiarizerError modelDownloadFailed() { return {Kind::modelDownloadFailed}; }
  static DiarizerError modelCompilationFailed() { return {Kind::modelCompilationFailed}; }
  static DiarizerError embeddingExtractionFailed() { return {Kind::embeddingExtractionFailed}; }
  static DiarizerError invalidAudioData() { return {Kind::invalidAudioData}; }
  static DiarizerError memoryAllocationFailed() { return {Kind::memoryAllocationFailed}; }
  static DiarizerError invalidArrayBounds() { return {Kind::invalidArrayBounds}; }
};

}  // namespace corvane
