/*
 * Pairs each failure kind with a factory, so that code raises a typed error by naming what went
 * wrong. A factory hands its kind and the moved message to a constructor inherited from
 * FamilyError, and describe() maps the same kind and message to text.
 */
#pragma once
#include <string>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class SortformerErrorKind {
  modelLoadFailed,
  preprocessorFailed,
  inferenceFailed,
  invalidState,
  configurationError,
  insufficientChunkLength,
  insufficientPredsLength,
  notInitialized,
  invalidAudioData,
};
std::string describe(SortformerErrorKind kind, const std::string& message);

// Failures of every Sortformer component: loading, the model run, the streaming
// state update and a diarizer used before its models are loaded.
class SortformerError : public FamilyError<SortformerErrorKind> {
  using FamilyError::FamilyError;

 public:
  // The braced return picks a constructor inherited from FamilyError, so that constructor must not
  // be explicit: this form of initialization rejects explicit ones.
  static SortformerError modelLoadFailed(std::string message) { return {Kind::modelLoadFailed, std::move(message)}; }
  static SortformerError preprocessorFailed(std::string message) {
    return {Kind::preprocessorFailed, std::move(message)};
  }
  static SortformerError inferenceFailed(std::string message) { return {Kind::inferenceFailed, std::move(message)}; }
  static SortformerError invalidState(std::string message) { return {Kind::invalidState, std::move(message)}; }
  static SortformerError configurationError(std::string message) {
    return {Kind::configurationError, std::move(message)};
  }
  static SortformerError insufficientChunkLength(std::string message) {
    return {Kind::insufficientChunkLength, std::move(message)};
  }
  static SortformerError insufficientPredsLength(std::string message) {
    return {Kind::insufficientPredsLength, std::move(message)};
  }
  // No message is passed here or in invalidAudioData, because describe() has a fixed sentence for
  // both kinds.
  static SortformerError notInitialized() { return {Kind::notInitialized}; }
  static SortformerError invalidAudioData() { return {Kind::invalidAudioData}; }
};

}  // namespace corvane
