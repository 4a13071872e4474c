#pragma once
#include <string>
#include <utility>

#include "Corvane/TTS/Shared/TTSError.hpp"

namespace corvane {

// The PocketTTS engine's error. Its four cases and sentences are the synthesis front
// end's (`TTSErrorKind`): "Download failed: <text>", "Model <name> is corrupted",
// "Model <name> not found", "Processing failed: <text>". It is a type of its own so that
// callers can tell the engine's failures from the front end's.
class PocketTTSError : public FamilyError<TTSErrorKind> {
  using FamilyError::FamilyError;

 public:
  static PocketTTSError downloadFailed(std::string message) { return {Kind::downloadFailed, std::move(message)}; }
  static PocketTTSError corruptedModel(std::string name) { return {Kind::corruptedModel, std::move(name)}; }
  // Also "not loaded yet", with a whole sentence as the name ("PocketTTS model not initialized").
  static PocketTTSError modelNotFound(std::string name) { return {Kind::modelNotFound, std::move(name)}; }
  static PocketTTSError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }
};

}  // namespace corvane
