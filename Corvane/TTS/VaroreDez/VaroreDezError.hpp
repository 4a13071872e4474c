#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class VaroreDezErrorKind {
  modelNotLoaded,
  downloadFailed,
  vocabMissing,
  vocabParseFailed,
  voicePackMissing,
  invalidVoicePack,
  phonemeSequenceTooLong,
  inputProcessingFailed,
  acousticFramesExceedCap,
  predictionFailed,
  unexpectedOutputShape,
  nonFiniteModelOutput,
  audioConversionFailed,
};

// The Kokoro engine's error. The Mandarin front end throws only `inputProcessingFailed`.
// `message()` holds the case's main text (a name, a detail, a path or a stage).
class VaroreDezError : public FamilyError<VaroreDezErrorKind> {
  using FamilyError::FamilyError;

 public:
  static VaroreDezError modelNotLoaded(std::string name);
  static VaroreDezError downloadFailed(std::string detail);
  static VaroreDezError vocabMissing(const std::filesystem::path& location);
  static VaroreDezError vocabParseFailed(const std::filesystem::path& location, const std::string& detail);
  static VaroreDezError voicePackMissing(const std::filesystem::path& location);
  static VaroreDezError invalidVoicePack(std::string detail);
  static VaroreDezError phonemeSequenceTooLong(std::int64_t count);
  static VaroreDezError inputProcessingFailed(std::string detail);
  static VaroreDezError acousticFramesExceedCap(std::int64_t have, std::int64_t cap);
  // `underlying` is the failed prediction's own description.
  static VaroreDezError predictionFailed(std::string stage, const std::string& underlying);
  static VaroreDezError unexpectedOutputShape(std::string stage, const std::string& expected, const std::string& got);
  static VaroreDezError nonFiniteModelOutput(std::string stage, const std::string& output);
  static VaroreDezError audioConversionFailed(std::string detail);
};

}  // namespace corvane
