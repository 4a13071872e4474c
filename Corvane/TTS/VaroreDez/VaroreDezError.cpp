/*
 * Builds each error of the engine from three parts: its kind, a short main text and a full
 * sentence for people. The main text is what code can pick out again, such as a path or a stage
 * name, while the sentence also carries the remaining arguments. Where an argument serves both
 * parts, the sentence is put together first and the argument moved afterwards.
 */
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"

#include <utility>

namespace corvane {

VaroreDezError VaroreDezError::modelNotLoaded(std::string name) {
  // Built before the return statement moves the name away; joined after the move, the sentence
  // could lose it.
  std::string description = "VaroreDez model '" + name + "' not loaded. Call initialize() first.";
  return {Kind::modelNotLoaded, std::move(name), std::move(description)};
}

VaroreDezError VaroreDezError::downloadFailed(std::string detail) {
  std::string description = "VaroreDez download failed: " + detail;
  return {Kind::downloadFailed, std::move(detail), std::move(description)};
}

VaroreDezError VaroreDezError::vocabMissing(const std::filesystem::path& location) {
  return {Kind::vocabMissing, location.string(), "VaroreDez vocab.json not found at " + location.string() + "."};
}

VaroreDezError VaroreDezError::vocabParseFailed(const std::filesystem::path& location, const std::string& detail) {
  // The main text is the parser's detail here, not the path as for a missing vocabulary; the path
  // appears in the sentence alone.
  return {Kind::vocabParseFailed, detail, "VaroreDez vocab.json at " + location.string() + " is malformed: " + detail};
}

VaroreDezError VaroreDezError::voicePackMissing(const std::filesystem::path& location) {
  return {Kind::voicePackMissing, location.string(), "VaroreDez voice pack not found at " + location.string() + "."};
}

VaroreDezError VaroreDezError::invalidVoicePack(std::string detail) {
  std::string description = "VaroreDez voice pack is invalid: " + detail;
  return {Kind::invalidVoicePack, std::move(detail), std::move(description)};
}

VaroreDezError VaroreDezError::phonemeSequenceTooLong(std::int64_t count) {
  // The count becomes the main text as decimal digits. The limit in the sentence is written out by
  // hand, so it must be changed together with maxPhonemeLength.
  return {Kind::phonemeSequenceTooLong, std::to_string(count),
          "VaroreDez phoneme sequence has " + std::to_string(count) + " characters (max 510)."};
}

VaroreDezError VaroreDezError::inputProcessingFailed(std::string detail) {
  std::string description = "VaroreDez input processing failed: " + detail;
  return {Kind::inputProcessingFailed, std::move(detail), std::move(description)};
}

VaroreDezError VaroreDezError::acousticFramesExceedCap(std::int64_t have, std::int64_t cap) {
  // Only the frame count is kept as main text. With 2100 frames and a cap of 2000 it is "2100",
  // and the cap can be read from the sentence alone.
  return {Kind::acousticFramesExceedCap, std::to_string(have),
          "VaroreDez PostAlbert produced T_a=" + std::to_string(have) + " frames > MAX_FRAMES=" + std::to_string(cap) +
              ". Chunk the input."};
}

VaroreDezError VaroreDezError::predictionFailed(std::string stage, const std::string& underlying) {
  // The underlying reason goes into the sentence only, as the main text names the stage that
  // failed.
  std::string description = "VaroreDez stage '" + stage + "' failed: " + underlying;
  return {Kind::predictionFailed, std::move(stage), std::move(description)};
}

VaroreDezError VaroreDezError::unexpectedOutputShape(std::string stage, const std::string& expected,
                                                     const std::string& got) {
  std::string description =
      "VaroreDez stage '" + stage + "' returned unexpected shape (expected " + expected + ", got " + got + ").";
  return {Kind::unexpectedOutputShape, std::move(stage), std::move(description)};
}

VaroreDezError VaroreDezError::nonFiniteModelOutput(std::string stage, const std::string& output) {
  // The output's name is likewise found in the sentence only, so two bad outputs of one stage
  // share the same main text.
  std::string description = "VaroreDez stage '" + stage + "' returned non-finite values in '" + output +
                            "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas, "
                            "see Corvane issue #738).";
  return {Kind::nonFiniteModelOutput, std::move(stage), std::move(description)};
}

VaroreDezError VaroreDezError::audioConversionFailed(std::string detail) {
  std::string description = "VaroreDez audio conversion failed: " + detail;
  return {Kind::audioConversionFailed, std::move(detail), std::move(description)};
}

}  // namespace corvane
