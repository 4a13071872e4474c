#pragma once
#include <exception>
#include <string>

namespace corvane {

// The synthesis front end's shared error. Each case carries one text:
// "Download failed: <text>", "Model <name> is corrupted", "Model <name> not found",
// "Processing failed: <text>".
class TTSError : public std::exception {
 public:
  enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

  static TTSError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
  static TTSError corruptedModel(std::string name) { return {Kind::corruptedModel, std::move(name)}; }
  static TTSError modelNotFound(std::string name) { return {Kind::modelNotFound, std::move(name)}; }
  static TTSError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  TTSError(Kind kind, std::string message);

  Kind kind_;
  std::string message_;
  std::string description_;
};

}  // namespace corvane
