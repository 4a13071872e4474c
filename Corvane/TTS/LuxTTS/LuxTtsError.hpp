#pragma once
#include <cstdint>
#include <string>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class LuxTtsErrorKind {
  downloadFailed,
  modelFileNotFound,
  corruptedModel,
  tokenizerFailed,
  invalidPromptAudio,
  inputTooLong,
  degenerateDuration,
  inferenceFailed,
  notInitialized,
};

// Every failure of the LuxTTS engine. `message()` holds the case's main text (a message,
// a file name or a stage); cases with two details put both in the description.
class LuxTtsError : public FamilyError<LuxTtsErrorKind> {
  using FamilyError::FamilyError;

 public:
  static LuxTtsError downloadFailed(std::string message);
  static LuxTtsError modelFileNotFound(std::string fileName);
  // `underlying` is the load failure's own description.
  static LuxTtsError corruptedModel(std::string fileName, const std::string& underlying);
  static LuxTtsError tokenizerFailed(std::string message);
  static LuxTtsError invalidPromptAudio(std::string message);
  static LuxTtsError inputTooLong(std::string message);
  static LuxTtsError degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount);
  // `underlying` is the failed step's own description.
  static LuxTtsError inferenceFailed(std::string stage, const std::string& underlying);
  static LuxTtsError notInitialized();
};

}  // namespace corvane
