#pragma once
#include <exception>
#include <string>

namespace corvane {

// The error of recognition. Each case carries its payload; what() is the case's
// fixed English description.
class ASRError : public std::exception {
 public:
  enum class Kind {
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

  Kind kind() const { return kind_; }
  // The message, or the underlying description for the conversion and file cases.
  const std::string& message() const { return message_; }
  // The file path of `fileAccessFailed`.
  const std::string& path() const { return path_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  ASRError(Kind kind, std::string message, std::string path, std::string description);

  Kind kind_;
  std::string message_;
  std::string path_;
  std::string description_;
};

}  // namespace corvane
