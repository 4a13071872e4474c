/*
 * Builds each Supertonic3 error from a kind, one payload string and a readable description. The
 * factories only return the error; throwing it is left to the caller. Where the payload is a
 * string argument, the description is composed first and the argument moved afterwards, an order
 * that must stay because a moved-from string no longer has dependable text. Underlying causes go
 * into the description, not into the payload.
 */
#include "Corvane/TTS/Supertonic3/Supertonic3Error.hpp"

#include <utility>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/Supertonic3/Supertonic3Constants.hpp"

namespace corvane {

Supertonic3Error Supertonic3Error::modelFileNotFound(std::string file) {
  std::string description = "Supertonic3 model file not found: " + file;
  return {Kind::modelFileNotFound, std::move(file), std::move(description)};
}

Supertonic3Error Supertonic3Error::corruptedModel(std::string file, const std::string& underlying) {
  std::string description = "Supertonic3 model appears corrupted: " + file + " (" + underlying + ")";
  return {Kind::corruptedModel, std::move(file), std::move(description)};
}

Supertonic3Error Supertonic3Error::downloadFailed(std::string detail) {
  std::string description = "Supertonic3 download failed: " + detail;
  return {Kind::downloadFailed, std::move(detail), std::move(description)};
}

// Puts ", " before each code but the first, so the list reads "en, ko, ja" and so on up to "na". A
// rejected "xx" appears in quotes in the description and stands alone as the payload.
Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string language) {
  std::string available;
  for (const std::string& code : Supertonic3Constants::availableLanguages())
    available += (available.empty() ? "" : ", ") + code;
  std::string description = "Supertonic3 unsupported language '" + language + "'. Available: " + available;
  return {Kind::unsupportedLanguage, std::move(language), std::move(description)};
}

Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, const std::string& underlying) {
  std::string description = "Supertonic3 voice style load failed at " + path + ": " + underlying;
  return {Kind::voiceStyleLoadFailed, std::move(path), std::move(description)};
}

// Only the component becomes the payload. Both shapes survive just as text in the description, so
// a handler cannot read the dimensions back as numbers.
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component,
                                                           const std::vector<std::int64_t>& expected,
                                                           const std::vector<std::int64_t>& got) {
  std::string description = "Supertonic3 voice style " + component + " shape mismatch: expected " +
                            StringUtils::shapeDescription(expected) + ", got " + StringUtils::shapeDescription(got);
  return {Kind::voiceStyleShapeMismatch, std::move(component), std::move(description)};
}

Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string detail) {
  std::string description = "Supertonic3 unicode_indexer.json load failed: " + detail;
  return {Kind::unicodeIndexerLoadFailed, std::move(detail), std::move(description)};
}

Supertonic3Error Supertonic3Error::configLoadFailed(std::string detail) {
  std::string description = "Supertonic3 tts.json load failed: " + detail;
  return {Kind::configLoadFailed, std::move(detail), std::move(description)};
}

// The payload is the count as decimal text. Both arguments are integers with nothing to move, so
// the description can be built inside the return: 80 and 70 give "has 80 chars; max chunk length
// is 70."
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
  return {Kind::textTooLong, std::to_string(charCount),
          "Supertonic3 input chunk has " + std::to_string(charCount) + " chars; max chunk length is " +
              std::to_string(maxLength) + "."};
}

Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, const std::string& underlying) {
  std::string description = "Supertonic3 " + stage + " inference failed: " + underlying;
  return {Kind::inferenceFailed, std::move(stage), std::move(description)};
}

Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, const std::string& expected,
                                                      const std::string& got) {
  std::string description = "Supertonic3 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got;
  return {Kind::invalidTensorShape, std::move(stage), std::move(description)};
}

// There is no value to report for this state, so the payload is an empty string and a handler must
// go by the kind.
Supertonic3Error Supertonic3Error::notInitialized() {
  return {Kind::notInitialized, {}, "Supertonic3 manager has not been initialized. Call initialize() first."};
}

Supertonic3Error Supertonic3Error::emptyText() {
  return {Kind::emptyText, {}, "Supertonic3 received empty text after normalization."};
}

}  // namespace corvane
