#pragma once
#include <string>
#include <utility>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

enum class TTSErrorKind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

// "Download failed: <text>", "Model <name> is corrupted", "Model <name> not found",
// "Processing failed: <text>".
std::string describe(TTSErrorKind kind, const std::string& message);

// The synthesis front end's shared error; each case carries one text.
class TTSError : public FamilyError<TTSErrorKind> {
  using FamilyError::FamilyError;

 public:
  static TTSError downloadFailed(std::string text) { return {Kind::downloadFailed, std::move(text)}; }
  static TTSError corruptedModel(std::string name) { return {Kind::corruptedModel, std::move(name)}; }
  static TTSError modelNotFound(std::string name) { return {Kind::modelNotFound, std::move(name)}; }
  static TTSError processingFailed(std::string text) { return {Kind::processingFailed, std::move(text)}; }
};

}  // namespace corvane
