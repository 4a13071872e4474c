#pragma once
#include <exception>
#include <filesystem>
#include <string>

namespace corvane {

// The error of model files and loading. what() is the user-facing description.
class AsrModelsError : public std::exception {
 public:
  enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

  static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
  static AsrModelsError downloadFailed(std::string message);
  static AsrModelsError loadingFailed(std::string message);
  static AsrModelsError modelCompilationFailed(std::string message);

  Kind kind() const { return kind_; }
  // The file name of `modelNotFound`, else the message.
  const std::string& message() const { return message_; }
  const std::filesystem::path& location() const { return location_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  AsrModelsError(Kind kind, std::string message, std::filesystem::path location, std::string description);

  Kind kind_;
  std::string message_;
  std::filesystem::path location_;
  std::string description_;
};

}  // namespace corvane
