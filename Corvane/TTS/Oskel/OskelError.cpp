/*
 * Builds the texts of the Oskel errors. Most kinds get a fixed lead put before the caller's detail
 * in describe, while the corrupted-model and overflow factories compose a whole sentence
 * themselves and pass it beside a shorter value, the file name or the frame count.
 */
#include "Corvane/TTS/Oskel/OskelError.hpp"

namespace corvane {

std::string describe(OskelErrorKind kind, const std::string& message) {
  switch (kind) {
    case OskelErrorKind::downloadFailed:
      return "Oskel model download failed: " + message;
    case OskelErrorKind::modelFileNotFound:
      return "Oskel model file not found: " + message;
    case OskelErrorKind::phonemizationFailed:
      return "Oskel phonemization failed: " + message;
    case OskelErrorKind::inputProcessingFailed:
      return "Oskel input processing failed: " + message;
    case OskelErrorKind::predictionFailed:
      return "Oskel CoreML prediction failed: " + message;
    case OskelErrorKind::notInitialized:
      return "Oskel backend is not initialized; call initialize() first.";
    case OskelErrorKind::corruptedModel:
    case OskelErrorKind::durationOverflow:
      break;  // their cases write their own sentences
  }
  // For the two kinds that break out above, the message comes back bare, such as a lone frame
  // count.
  return message;
}

OskelError OskelError::corruptedModel(std::string name, const std::string& underlying) {
  std::string description = "Oskel model " + name + " failed to load: " + underlying;
  // The sentence is built before this line because name is moved from here.
  return {Kind::corruptedModel, std::move(name), std::move(description)};
}

OskelError OskelError::durationOverflow(std::int64_t frames, std::int64_t maxFrames) {
  return {Kind::durationOverflow, std::to_string(frames),
          "Predicted duration " + std::to_string(frames) + " frames exceeds the largest bucket (" +
              std::to_string(maxFrames) + "); shorten the input chunk."};
}

}  // namespace corvane
