/*
 * Declares the failure kinds of the Supertonic3 engine and the error type that carries them. Each
 * static factory matches the enumerator of the same name and sets kind, payload and description
 * together, so a handler can branch on the kind without parsing text.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Corvane/Shared/FamilyError.hpp"

namespace corvane {

// A new kind needs a factory of its own too, since the factories fix the wording and payload of
// each case.
enum class Supertonic3ErrorKind {
  modelFileNotFound,
  corruptedModel,
  downloadFailed,
  unsupportedLanguage,
  voiceStyleLoadFailed,
  voiceStyleShapeMismatch,
  unicodeIndexerLoadFailed,
  configLoadFailed,
  textTooLong,
  inferenceFailed,
  invalidTensorShape,
  notInitialized,
  emptyText,
};

// The Supertonic-3 engine's error. `message()` holds the case's first payload (a file
// name, a language code, a path, a component or a stage); every description begins
// "Supertonic3 ".
class Supertonic3Error : public FamilyError<Supertonic3ErrorKind> {
  using FamilyError::FamilyError;

 public:
  // String payloads are taken by value so that they can be moved into the error; text used only in
  // the description comes by const reference.
  static Supertonic3Error modelFileNotFound(std::string file);
  static Supertonic3Error corruptedModel(std::string file, const std::string& underlying);
  static Supertonic3Error downloadFailed(std::string detail);
  static Supertonic3Error unsupportedLanguage(std::string language);
  static Supertonic3Error voiceStyleLoadFailed(std::string path, const std::string& underlying);
  static Supertonic3Error voiceStyleShapeMismatch(std::string component, const std::vector<std::int64_t>& expected,
                                                  const std::vector<std::int64_t>& got);
  static Supertonic3Error unicodeIndexerLoadFailed(std::string detail);
  static Supertonic3Error configLoadFailed(std::string detail);
  static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
  static Supertonic3Error inferenceFailed(std::string stage, const std::string& underlying);
  static Supertonic3Error invalidTensorShape(std::string stage, const std::string& expected, const std::string& got);
  static Supertonic3Error notInitialized();
  static Supertonic3Error emptyText();
};

}  // namespace corvane
