/*
 * Builds the engine's errors, each from a kind, a short payload for code to read and a full
 * sentence for people. The factories differ in what they keep as payload: the file, the detail
 * text, the stage or the token count. Causes and limits appear only in the sentence.
 */
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include <utility>

#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"

namespace corvane {

StyleTTS2Error StyleTTS2Error::modelFileNotFound(std::string file) {
  // The sentence is built before the return because the payload is moved there; braced arguments
  // are evaluated left to right, so building it inside would read a moved-from string. The other
  // moving factories follow the same order.
  std::string description = "StyleTTS2 model file not found: " + file;
  return {Kind::modelFileNotFound, std::move(file), std::move(description)};
}

StyleTTS2Error StyleTTS2Error::corruptedModel(std::string file, const std::string& underlying) {
  std::string description = "StyleTTS2 model appears corrupted: " + file + " (" + underlying + ")";
  return {Kind::corruptedModel, std::move(file), std::move(description)};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(std::string detail) {
  std::string description = "StyleTTS2 download failed: " + detail;
  return {Kind::downloadFailed, std::move(detail), std::move(description)};
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(std::string detail) {
  std::string description = "StyleTTS2 reference audio could not be loaded: " + detail;
  return {Kind::unsupportedReferenceAudio, std::move(detail), std::move(description)};
}

// Only the token count is the payload; the limit is in the sentence alone.
StyleTTS2Error StyleTTS2Error::textTooLong(std::int64_t tokenCount, std::int64_t maxLength) {
  return {Kind::textTooLong, std::to_string(tokenCount),
          "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
              std::to_string(maxLength) + "."};
}

StyleTTS2Error StyleTTS2Error::noBucketAvailable(std::int64_t tokenCount) {
  // The empty test keeps back() valid should the bucket list ever be emptied; at present the
  // largest is 256.
  const int largest = StyleTTS2Constants::bucketTokenSizes.empty() ? 0 : StyleTTS2Constants::bucketTokenSizes.back();
  return {Kind::noBucketAvailable, std::to_string(tokenCount),
          "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
              " tokens (max bucket = " + std::to_string(largest) + ")."};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(std::string detail) {
  std::string description = "StyleTTS2 phonemization failed: " + detail;
  return {Kind::phonemizationFailed, std::move(detail), std::move(description)};
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(std::string stage, const std::string& underlying) {
  std::string description = "StyleTTS2 " + stage + " inference failed: " + underlying;
  return {Kind::inferenceFailed, std::move(stage), std::move(description)};
}

// Both shapes arrive as ready text, so a caller may pass "[1, C, 57]" or "256 values".
StyleTTS2Error StyleTTS2Error::invalidTensorShape(std::string stage, const std::string& expected,
                                                  const std::string& got) {
  std::string description = "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got;
  return {Kind::invalidTensorShape, std::move(stage), std::move(description)};
}

// No payload: the kind says it all.
StyleTTS2Error StyleTTS2Error::notInitialized() {
  return {Kind::notInitialized, {}, "StyleTTS2 manager has not been initialized. Call initialize() first."};
}

}  // namespace corvane
