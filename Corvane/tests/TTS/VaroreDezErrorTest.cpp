/*
 * Pins the exact text that each listed error factory produces, along with the kind and bare
 * message of one of them. The factories take the variable parts and build the full sentence, which
 * callers and other tests compare literally, so a change of wording shows up here first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"

namespace {

using corvane::VaroreDezError;

TEST(VaroreDezError, DescribesEveryCase) {
  // Each pair holds an error and its full text. The initializer list is copied into the vector, so
  // the error type has to stay copyable. The limit of 510 characters comes from the error itself,
  // as only the 600 is passed in, while the frame cap is an argument. Shapes are given as expected
  // first, then received.
  const std::vector<std::pair<VaroreDezError, std::string>> cases = {
      {VaroreDezError::modelNotLoaded("KokoroAlbert.mlmodelc"),
       "VaroreDez model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first."},
      {VaroreDezError::downloadFailed("offline"), "VaroreDez download failed: offline"},
      {VaroreDezError::vocabMissing("/m/vocab.json"), "VaroreDez vocab.json not found at /m/vocab.json."},
      {VaroreDezError::vocabParseFailed("/m/vocab.json", "expected top-level JSON object"),
       "VaroreDez vocab.json at /m/vocab.json is malformed: expected top-level JSON object"},
      {VaroreDezError::voicePackMissing("/m/af_heart.bin"), "VaroreDez voice pack not found at /m/af_heart.bin."},
      {VaroreDezError::invalidVoicePack("expected 130560 fp32 elements, got 3"),
       "VaroreDez voice pack is invalid: expected 130560 fp32 elements, got 3"},
      {VaroreDezError::phonemeSequenceTooLong(600), "VaroreDez phoneme sequence has 600 characters (max 510)."},
      {VaroreDezError::inputProcessingFailed("(empty input)"), "VaroreDez input processing failed: (empty input)"},
      {VaroreDezError::acousticFramesExceedCap(2100, 2000),
       "VaroreDez PostAlbert produced T_a=2100 frames > MAX_FRAMES=2000. Chunk the input."},
      {VaroreDezError::predictionFailed("albert", "boom"), "VaroreDez stage 'albert' failed: boom"},
      {VaroreDezError::unexpectedOutputShape("tail", "[1, 2]", "[1, 3]"),
       "VaroreDez stage 'tail' returned unexpected shape (expected [1, 2], got [1, 3])."},
      {VaroreDezError::nonFiniteModelOutput("noise", "x"),
       "VaroreDez stage 'noise' returned non-finite values in 'x'. The CoreML runtime mis-executed the model on this "
       "OS (seen on iOS 27 betas, see Corvane issue #738)."},
      {VaroreDezError::audioConversionFailed("disk full"), "VaroreDez audio conversion failed: disk full"},
  };
  for (const auto& [error, description] : cases) EXPECT_EQ(std::string(error.what()), description);
  // The kind lets callers tell errors apart without parsing text. The message is the bare detail
  // "x", without the prefix that what() puts before it.
  EXPECT_EQ(VaroreDezError::inputProcessingFailed("x").kind(), VaroreDezError::Kind::inputProcessingFailed);
  EXPECT_EQ(VaroreDezError::inputProcessingFailed("x").message(), "x");
}

}  // namespace
