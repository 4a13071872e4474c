/*
 * Pins the exact wording of the LuxTTS errors and the values of the constants behind prompt length
 * and padding. An error is made by a factory for its case; what() sets the caller's detail in a
 * fixed phrase, while kind() and message() give back the case and the detail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsModelNames.hpp"

namespace {

using corvane::LuxTtsError;

TEST(LuxTtsError, DescribesEveryCase) {
  // The corrupted-model case also shows that the folder "gpu" is put in front of the encoder's
  // file name. The degenerate duration takes the features length first and the token count second.
  const std::vector<std::pair<LuxTtsError, std::string>> cases = {
      {LuxTtsError::downloadFailed("offline"), "LuxTTS model download failed: offline"},
      {LuxTtsError::modelFileNotFound("gpu/FmDecoder.mlmodelc"), "LuxTTS model file not found: gpu/FmDecoder.mlmodelc"},
      {LuxTtsError::corruptedModel(corvane::ModelNames::LuxTts::textEncoderFile("gpu"), "bad graph"),
       "LuxTTS model gpu/TextEncoder.mlmodelc failed to load: bad graph"},
      {LuxTtsError::tokenizerFailed("duplicate token: a"), "LuxTTS tokenizer failure: duplicate token: a"},
      {LuxTtsError::invalidPromptAudio("silent"), "LuxTTS prompt audio invalid: silent"},
      {LuxTtsError::inputTooLong("300 tokens"), "LuxTTS input exceeds the fixed CoreML shape bucket: 300 tokens"},
      {LuxTtsError::degenerateDuration(12, 20),
       "LuxTTS duration estimate is degenerate: features length 12 < token count 20 yields < 1 frame per token, "
       "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
      {LuxTtsError::inferenceFailed("FmDecoder step " + std::to_string(2), "no v output"),
       "LuxTTS inference failed at FmDecoder step 2: no v output"},
      {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
  };
  for (const auto& [error, description] : cases) EXPECT_EQ(std::string(error.what()), description);
  EXPECT_EQ(LuxTtsError::tokenizerFailed("x").kind(), LuxTtsError::Kind::tokenizerFailed);
  // The detail comes back bare, without the phrase that what() puts before it.
  EXPECT_EQ(LuxTtsError::tokenizerFailed("x").message(), "x");
}

// The vocoder pads with the logarithm of the mel floor taken in single precision.
TEST(LuxTtsConstants, LogOfMelFloorIsThePaddingValue) {
  // The natural logarithm of 1e-7 is about -16.1181, so this ties the floor to that value.
  EXPECT_NEAR(std::log(corvane::LuxTtsConstants::logMelFloor), -16.118095f, 1e-5f);
  // The longest prompt comes to 120000 samples, so changing either factor alone shows up here.
  EXPECT_EQ(corvane::LuxTtsConstants::maxPromptSeconds * corvane::LuxTtsConstants::melSampleRate, 120000.0);
}

}  // namespace
