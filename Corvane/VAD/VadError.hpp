#pragma once
#include <exception>
#include <string>

namespace corvane {

// Errors of the Silero-style detector; `what()` is the error's description.
class VadError : public std::exception {
 public:
  enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };

  // "Model processing failed: " followed by `message`.
  static VadError modelProcessingFailed(std::string message);
  // "VAD system not initialized".
  static VadError notInitialized();
  // "Failed to load VAD model".
  static VadError modelLoadingFailed();

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  VadError(Kind kind, std::string message, std::string description);

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace corvane
