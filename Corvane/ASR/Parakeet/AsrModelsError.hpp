#pragma once
#include <filesystem>
#include <string>
#include <utility>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class AsrModelsErrorKind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

// The error of model files and loading. what() is the user-facing description; the
// message is the file name of `modelNotFound`, else the case's text.
class AsrModelsError : public FamilyError<AsrModelsErrorKind> {
 public:
  static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
  static AsrModelsError downloadFailed(std::string message);
  static AsrModelsError loadingFailed(std::string message);
  static AsrModelsError modelCompilationFailed(std::string message);

  const std::filesystem::path& location() const { return location_; }

 private:
  AsrModelsError(Kind kind, std::string message, std::string description, std::filesystem::path location = {})
      : FamilyError(kind, std::move(message), std::move(description)), location_(std::move(location)) {}

  std::filesystem::path location_;
};

}  // namespace corvane
