#pragma once
#include <cstdint>
#include <string>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class StyleTTS2ErrorKind {
  modelFileNotFound,
  corruptedModel,
  downloadFailed,
  unsupportedReferenceAudio,
  textTooLong,
  noBucketAvailable,
  phonemizationFailed,
  inferenceFailed,
  invalidTensorShape,
  notInitialized,
};

// The StyleTTS2 engine's error (the English front end shared with Oskel throws it too).
// `message()` holds the case's first payload (a file name, a text, a stage, a count);
// every description begins "StyleTTS2 " or names the engine.
class StyleTTS2Error : public FamilyError<StyleTTS2ErrorKind> {
  using FamilyError::FamilyError;

 public:
  static StyleTTS2Error modelFileNotFound(std::string file);
  static StyleTTS2Error corruptedModel(std::string file, const std::string& underlying);
  static StyleTTS2Error downloadFailed(std::string detail);
  static StyleTTS2Error unsupportedReferenceAudio(std::string detail);
  static StyleTTS2Error textTooLong(std::int64_t tokenCount, std::int64_t maxLength);
  static StyleTTS2Error noBucketAvailable(std::int64_t tokenCount);
  static StyleTTS2Error phonemizationFailed(std::string detail);
  static StyleTTS2Error inferenceFailed(std::string stage, const std::string& underlying);
  static StyleTTS2Error invalidTensorShape(std::string stage, const std::string& expected, const std::string& got);
  static StyleTTS2Error notInitialized();
};

}  // namespace corvane
