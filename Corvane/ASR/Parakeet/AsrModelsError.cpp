/*
 * Builds the errors for finding, downloading, loading and compiling models. Each factory pairs a
 * kind with the caller's raw detail and a full sentence made from it.
 */
#include "Corvane/ASR/Parakeet/AsrModelsError.hpp"

namespace corvane {

// The description is finished before `name` and `location` are moved, since a moved-from string or
// path no longer has a known value. The other factories follow the same order but pass no
// location.
AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
  std::string description = "ASR model '" + name + "' not found at: " + location.string();
  return {Kind::modelNotFound, std::move(name), std::move(description), std::move(location)};
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
  std::string description = "Failed to download ASR models: " + message;
  return {Kind::downloadFailed, std::move(message), std::move(description)};
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
  std::string description = "Failed to load ASR models: " + message;
  return {Kind::loadingFailed, std::move(message), std::move(description)};
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
  std::string description =
      "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.";
  return {Kind::modelCompilationFailed, std::move(message), std::move(description)};
}

}  // namespace corvane
