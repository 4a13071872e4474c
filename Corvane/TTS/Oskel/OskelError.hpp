#pragma once
#include <cstdint>
#include <string>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class OskelErrorKind {
  downloadFailed,
  modelFileNotFound,
  corruptedModel,
  phonemizationFailed,
  inputProcessingFailed,
  durationOverflow,
  predictionFailed,
  notInitialized,
};

// "Oskel model download failed: <message>", "Oskel model file not found: <message>",
// "Oskel phonemization failed: <message>", "Oskel input processing failed: <message>",
// "Oskel CoreML prediction failed: <message>",
// "Oskel backend is not initialized; call initialize() first."
std::string describe(OskelErrorKind kind, const std::string& message);

// The Oskel engine's error. `message()` holds the case's text; for corruptedModel the
// file name, for durationOverflow the frame count.
class OskelError : public FamilyError<OskelErrorKind> {
  using FamilyError::FamilyError;

 public:
  static OskelError downloadFailed(std::string detail) { return {Kind::downloadFailed, std::move(detail)}; }
  static OskelError modelFileNotFound(std::string file) { return {Kind::modelFileNotFound, std::move(file)}; }
  // "Oskel model <name> failed to load: <underlying>"
  static OskelError corruptedModel(std::string name, const std::string& underlying);
  static OskelError phonemizationFailed(std::string detail) { return {Kind::phonemizationFailed, std::move(detail)}; }
  static OskelError inputProcessingFailed(std::string detail) {
    return {Kind::inputProcessingFailed, std::move(detail)};
  }
  // "Predicted duration <frames> frames exceeds the largest bucket (<maxFrames>); shorten
  // the input chunk."
  static OskelError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
  static OskelError predictionFailed(std::string detail) { return {Kind::predictionFailed, std::move(detail)}; }
  static OskelError notInitialized() { return {Kind::notInitialized}; }
};

}  // namespace corvane
