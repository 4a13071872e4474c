#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"

namespace corvane {

AsrModelsError::AsrModelsError(Kind kind, std::string message, std::filesystem::path location, std::string description)
    : kind_(kind), message_(std::move(message)), location_(std::move(location)), description_(std::move(description)) {}

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
  std::string description = "ASR model '" + name + "' not found at: " + location.string();
  return {Kind::modelNotFound, std::move(name), std::move(location), std::move(description)};
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
  std::string description = "Failed to download ASR models: " + message;
  return {Kind::downloadFailed, std::move(message), {}, std::move(description)};
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
  std::string description = "Failed to load ASR models: " + message;
  return {Kind::loadingFailed, std::move(message), {}, std::move(description)};
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
  std::string description =
      "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.";
  return {Kind::modelCompilationFailed, std::move(message), {}, std::move(description)};
}

}  // namespace corvane
