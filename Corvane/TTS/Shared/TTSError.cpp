#include "Corvane/TTS/Shared/TTSError.hpp"

#include <utility>

namespace corvane {

namespace {
std::string describeTtsError(TTSError::Kind kind, const std::string& message) {
  switch (kind) {
    case TTSError::Kind::downloadFailed:
      return "Download failed: " + message;
    case TTSError::Kind::corruptedModel:
      return "Model " + message + " is corrupted";
    case TTSError::Kind::modelNotFound:
      return "Model " + message + " not found";
    case TTSError::Kind::processingFailed:
      return "Processing failed: " + message;
  }
  return message;
}
}  // namespace

TTSError::TTSError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describeTtsError(kind_, message_)) {}

}  // namespace corvane
