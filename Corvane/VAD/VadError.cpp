#include "Corvane/VAD/VadError.hpp"

#include <utility>

namespace corvane {

VadError::VadError(Kind kind, std::string message, std::string description)
    : kind_(kind), message_(std::move(message)), description_(std::move(description)) {}

VadError VadError::modelProcessingFailed(std::string message) {
  std::string description = "Model processing failed: " + message;
  return {Kind::modelProcessingFailed, std::move(message), std::move(description)};
}

VadError VadError::notInitialized() { return {Kind::notInitialized, {}, "VAD system not initialized"}; }

VadError VadError::modelLoadingFailed() { return {Kind::modelLoadingFailed, {}, "Failed to load VAD model"}; }

}  // namespace corvane
