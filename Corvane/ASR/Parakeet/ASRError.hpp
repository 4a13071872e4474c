#pragma once
#include <string>
#include <utility>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class ASRErrorKind {
  processingFailed,
  unsupportedPlatform,
  streamingConversionFailed,
  fileAccessFailed,
  encoderInstantiationFailed,
  notInitialized,
  invalidAudioData,
  modelLoadFailed,
  modelCompilationFailed,
};

// The error of recognition. Each case carries its payload; what() is the case's
// fixed English description. The message is the case's text, or the underlying
// description for the conversion and file cases.
class ASRError : public FamilyError<ASRErrorKind> {
 public:
  static ASRError processingFailed(std::string message);
  static ASRError unsupportedPlatform(std::string message);
  // `underlyingDescription` is the underlying error's localized description.
  static ASRError streamingConversionFailed(std::string underlyingDescription);
  static ASRError fileAccessFailed(std::string path, std::string underlyingDescription);
  static ASRError encoderInstantiationFailed(std::string message);
  static ASRError notInitialized();
  static ASRError invalidAudioData();
  static ASRError modelLoadFailed();
  static ASRError modelCompilationFailed();

  // The file path of `fileAccessFailed`.
  const std::string& path() const { return path_; }

 private:
  ASRError(Kind kind, std::string message, std::string description, std::string path = {})
      : FamilyError(kind, std::move(message), std::move(description)), path_(std::move(path)) {}

  std::string path_;
};

}  // namespace corvane
