/*
 * Builds the LuxTTS failure values: each factory pairs a kind with a short main text and a full
 * sentence for display, and hands all three to the constructor inherited from the shared base. In
 * the factories that take a main text, the description is composed before that string is moved
 * into the result; the other order would read a moved-from string.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"

#include <utility>

namespace corvane {

LuxTtsError LuxTtsError::downloadFailed(std::string message) {
  std::string description = "LuxTTS model download failed: " + message;
  return {Kind::downloadFailed, std::move(message), std::move(description)};
}

LuxTtsError LuxTtsError::modelFileNotFound(std::string fileName) {
  std::string description = "LuxTTS model file not found: " + fileName;
  return {Kind::modelFileNotFound, std::move(fileName), std::move(description)};
}

// The main text is the file name alone, so the load failure's own words reach a caller only
// through the description.
LuxTtsError LuxTtsError::corruptedModel(std::string fileName, const std::string& underlying) {
  std::string description = "LuxTTS model " + fileName + " failed to load: " + underlying;
  return {Kind::corruptedModel, std::move(fileName), std::move(description)};
}

LuxTtsError LuxTtsError::tokenizerFailed(std::string message) {
  std::string description = "LuxTTS tokenizer failure: " + message;
  return {Kind::tokenizerFailed, std::move(message), std::move(description)};
}

LuxTtsError LuxTtsError::invalidPromptAudio(std::string message) {
  std::string description = "LuxTTS prompt audio invalid: " + message;
  return {Kind::invalidPromptAudio, std::move(message), std::move(description)};
}

LuxTtsError LuxTtsError::inputTooLong(std::string message) {
  std::string description = "LuxTTS input exceeds the fixed CoreML shape bucket: " + message;
  return {Kind::inputTooLong, std::move(message), std::move(description)};
}

// Only the features length becomes the main text. With 40 features and 50 tokens it is "40", while
// the description names both numbers.
LuxTtsError LuxTtsError::degenerateDuration(std::int64_t featuresLength, std::int64_t tokensCount) {
  return {Kind::degenerateDuration, std::to_string(featuresLength),
          "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) + " < " +
              "token count " + std::to_string(tokensCount) + " yields < 1 frame per token, which would collapse " +
              "every frame onto the pad slot (prompt too short or too many tokens)"};
}

LuxTtsError LuxTtsError::inferenceFailed(std::string stage, const std::string& underlying) {
  std::string description = "LuxTTS inference failed at " + stage + ": " + underlying;
  return {Kind::inferenceFailed, std::move(stage), std::move(description)};
}

// The main text is empty, since this case has no detail to carry.
LuxTtsError LuxTtsError::notInitialized() {
  return {Kind::notInitialized, {}, "LuxTTS is not initialized. Call initialize() first."};
}

}  // namespace corvane
