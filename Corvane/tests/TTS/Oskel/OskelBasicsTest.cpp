/*
 * Pins the parts of Oskel that can be checked without loading a model: variant names and their
 * required files, error texts, the symbol table, the noise generator and the fade at the edges of
 * the audio. The numbers are written out here and not computed from the code under test, so a
 * shifted symbol or a changed random sequence shows up at once. Symbol ids are positions in the
 * table, which makes its order as binding as its content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvane/Shared/Download/Repo.hpp"
#include "Corvane/TTS/Oskel/OskelConstants.hpp"
#include "Corvane/TTS/Oskel/OskelError.hpp"
#include "Corvane/TTS/Oskel/OskelModelNames.hpp"
#include "Corvane/TTS/Oskel/OskelSymbols.hpp"
#include "Corvane/TTS/Oskel/OskelSynthesizer.hpp"

namespace corvane {
namespace {

TEST(OskelVariantTest, ReadsExactlyTheTwoRawValues) {
  EXPECT_EQ(OskelVariant::fromRawValue("micro"), OskelVariant::micro);
  EXPECT_EQ(OskelVariant::fromRawValue("nano"), OskelVariant::nano);
  // Matching is exact: a capital, a trailing space or an empty string gives no variant instead of
  // a default.
  for (const char* text : {"Micro", "", "nano ", "pico"}) EXPECT_FALSE(OskelVariant::fromRawValue(text)) << text;
  EXPECT_EQ(OskelVariant::allCases(), (std::vector<OskelVariant>{OskelVariant::micro, OskelVariant::nano}));

  EXPECT_EQ(OskelVariant::nano.subdirectory(), "nano");
  EXPECT_EQ(OskelVariant::micro.repo().folderName(), "oskel-v2-coreml/micro");
  EXPECT_EQ(OskelVariant::nano.repo().subPath(), "nano");
  EXPECT_EQ(OskelConstants::interChannels(OskelVariant::micro), 192);
  EXPECT_EQ(OskelConstants::interChannels(OskelVariant::nano), 128);
  // Both repositories need the encoder and one synthesizer per bucket.
  for (const Repo repo : {Repo::oskelMicro, Repo::oskelNano}) {
    const NameSet names = ModelNames::getRequiredModelNames(repo, std::nullopt);
    // One encoder and eight buckets. The 2048 checked below is also the largest bucket named in
    // the duration error.
    EXPECT_EQ(names.size(), 9u);
    EXPECT_TRUE(names.contains("encoder.mlmodelc"));
    EXPECT_TRUE(names.contains("synthesizer_f2048.mlmodelc"));
  }
}

TEST(OskelErrorTest, DescribesEachCase) {
  const std::vector<std::pair<OskelError, std::string>> cases{
      {OskelError::downloadFailed("offline"), "Oskel model download failed: offline"},
      {OskelError::modelFileNotFound("encoder.mlmodelc"), "Oskel model file not found: encoder.mlmodelc"},
      {OskelError::corruptedModel("synthesizer_f256.mlmodelc", "bad graph"),
       "Oskel model synthesizer_f256.mlmodelc failed to load: bad graph"},
      {OskelError::phonemizationFailed("no words"), "Oskel phonemization failed: no words"},
      {OskelError::inputProcessingFailed("empty"), "Oskel input processing failed: empty"},
      {OskelError::durationOverflow(2100, 2048),
       "Predicted duration 2100 frames exceeds the largest bucket (2048); shorten the input chunk."},
      {OskelError::predictionFailed("missing output 'audio'"),
       "Oskel CoreML prediction failed: missing output 'audio'"},
      {OskelError::notInitialized(), "Oskel backend is not initialized; call initialize() first."},
  };
  // The right side is a std::string, so the texts are compared and not the pointers.
  for (const auto& [error, description] : cases) EXPECT_EQ(error.what(), description);
  // For a corrupted model message() gives the model's name, the first argument, and neither the
  // reason nor the whole sentence.
  EXPECT_EQ(OskelError::corruptedModel("encoder.mlmodelc", "x").message(), "encoder.mlmodelc");
}

TEST(OskelSymbolsTest, NumbersEachScalarAndLeavesOutTheRest) {
  const std::vector<char32_t>& symbols = OskelSymbols::symbols();
  // Stops the test if the table is shorter, since the lookups below go up to index 177 without a
  // bounds check.
  ASSERT_EQ(symbols.size(), 178u);
  EXPECT_EQ(symbols[0], U'_');
  EXPECT_EQ(symbols[16], U' ');
  EXPECT_EQ(symbols[17], U'A');
  // Capitals fill 17 to 42 and small letters 43 to 68, 26 each, so "h" is 43 + 7 = 50.
  EXPECT_EQ(symbols[43], U'a');
  EXPECT_EQ(symbols[69], U'\u0251');
  EXPECT_EQ(symbols[173], U'\u2198');
  EXPECT_EQ(symbols[174], U'\'');
  EXPECT_EQ(symbols[175], U'\u0329');
  // The apostrophe is in the table twice, at 174 and here. Both entries must stay, or the symbols
  // after them would change their ids.
  EXPECT_EQ(symbols[176], U'\'');
  EXPECT_EQ(symbols[177], U'\u1D7B');

  using Ids = std::vector<std::int32_t>;
  const Ids hello = OskelSymbols::sequence("h\u02C8\u025B");
  EXPECT_EQ(hello, (Ids{50, 156, 86}));
  // A pad 0 goes before, between and after the ids, so n ids become 2n + 1: three give seven, and
  // an empty list still gives one pad.
  EXPECT_EQ(OskelSymbols::intersperse(hello), (Ids{0, 50, 0, 156, 0, 86, 0}));
  // The apostrophe keeps its last position; the StyleTTS2 pad, "#", digits and a broken
  // byte are not symbols.
  EXPECT_EQ(OskelSymbols::sequence("'\u0329$#7\xFF_"), (Ids{176, 175, 0}));
  EXPECT_EQ(OskelSymbols::sequence(""), Ids{});
  EXPECT_EQ(OskelSymbols::intersperse({}), Ids{0});

  const auto& tokens = OskelSymbols::allowedTokens();
  // One fewer than the table, because the two apostrophes fall together in a set.
  EXPECT_EQ(tokens.size(), 177u);
  for (const char* token : {"_", " ", "\u0259", "\u0329", "\u02D0"}) EXPECT_TRUE(tokens.contains(token)) << token;
  // A token is a single scalar, so the two-scalar diphthong is refused as a whole.
  for (const char* token : {"$", "o\u028A", "7"}) EXPECT_FALSE(tokens.contains(token)) << token;
}

TEST(OskelNoiseSourceTest, FollowsTheSeededBoxMullerSequence) {
  // Values from an independent double-precision evaluation of the same generator.
  OskelNoiseSource noise(42);
  for (const float expected : {0.4147195f, 0.6526813f, -0.8918860f, 1.3268336f})
    EXPECT_NEAR(noise.nextGaussian(), expected, 1e-5f);

  // Seed 0 must behave like a seed of this constant. Both sources make two draws before the loop,
  // so they are in step and can be compared for exact equality.
  OskelNoiseSource zero(0), increment(0x9E3779B97F4A7C15ull);
  EXPECT_NEAR(zero.nextGaussian(), 1.2786335f, 1e-5f);
  EXPECT_NEAR(zero.nextGaussian(), 0.2143410f, 1e-5f);
  increment.nextGaussian();
  increment.nextGaussian();
  for (int draw = 0; draw < 100; ++draw) EXPECT_EQ(zero.nextGaussian(), increment.nextGaussian());
}

TEST(OskelSynthesizerTest, FadesBothEdgesOverAtMostFiveMilliseconds) {
  // A single sample is left alone; a ramp that starts at gain 0 would silence it.
  std::vector<float> one{0.7f};
  OskelSynthesizer::edgeFade(one);
  EXPECT_EQ(one, std::vector<float>{0.7f});

  std::vector<float> three{0.5f, 0.6f, 0.7f};
  OskelSynthesizer::edgeFade(three);
  // The ramp shrinks to one sample at each end, so the two fades do not overlap and the middle
  // keeps its value.
  EXPECT_EQ(three, (std::vector<float>{0.0f, 0.6f, 0.0f}));

  std::vector<float> long_(1000, 1.0f);
  OskelSynthesizer::edgeFade(long_);
  EXPECT_EQ(long_[0], 0.0f);
  // The full ramp is 120 samples, which is 5 ms at 24 kHz, with gain i / 120: sample 60 gets 0.5
  // and sample 120 is the first at full level. The end mirrors this, so 999 - 120 = 879 is the
  // last at full level.
  EXPECT_FLOAT_EQ(long_[60], 0.5f);
  EXPECT_FLOAT_EQ(long_[999 - 60], 0.5f);
  EXPECT_FLOAT_EQ(long_[119], 119.0f / 120);
  EXPECT_EQ(long_[120], 1.0f);
  EXPECT_EQ(long_[879], 1.0f);
}

}  // namespace
}  // namespace corvane
