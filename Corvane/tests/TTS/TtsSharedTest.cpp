/*
 * Checks the helpers shared by the speech engines: compute-unit presets, error texts, the cache
 * folder, the phoneme chunker and the audio clean-up. The first four compare exact values. The
 * audio functions change their buffer in place, so those tests generate a sine, filter it and
 * compare the peak of its later part with a bound; tone and peakAfter serve them. Exact comparison
 * is kept there for the cases where a sample must come out untouched or as zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane/TTS/Shared/AudioPostProcessor.hpp"
#include "Corvane/TTS/Shared/PhonemeChunker.hpp"
#include "Corvane/TTS/Shared/TTSError.hpp"
#include "Corvane/TTS/Shared/TtsCacheDirectory.hpp"
#include "Corvane/TTS/Shared/TtsTypes.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::TtsComputeUnitPreset;
using platform::ml::MLComputeUnits;

// The two parsers are not interchangeable. Command-line spellings ignore case but are not trimmed,
// so "Gpu" parses and " gpu" does not; raw values must match in case too. "allAne" is a raw value
// and no command-line spelling, and "all-ane" is not a raw value.
TEST(TtsComputeUnitPreset, ParsesCommandLineSpellingsAndRawValues) {
  const std::vector<std::pair<std::string, std::optional<TtsComputeUnitPreset>>> cli = {
      {"GPU", TtsComputeUnitPreset::cpuAndGpu},
      {"Gpu", TtsComputeUnitPreset::cpuAndGpu},
      {"M5", TtsComputeUnitPreset::aneTailGpu},
      {"Default", TtsComputeUnitPreset::default_},
      {"neural-engine", TtsComputeUnitPreset::allAne},
      {"cpu", TtsComputeUnitPreset::cpuOnly},
      {" gpu", std::nullopt},
      {"cpu_only", std::nullopt},
      {"", std::nullopt},
      {"allAne", std::nullopt},
  };
  for (const auto& [text, expected] : cli) EXPECT_EQ(TtsComputeUnitPreset::fromCliValue(text), expected) << text;
  EXPECT_EQ(TtsComputeUnitPreset::fromRawValue("allAne"), TtsComputeUnitPreset::allAne);
  EXPECT_EQ(TtsComputeUnitPreset::fromRawValue("all-ane"), std::nullopt);
  EXPECT_EQ(TtsComputeUnitPreset::fromRawValue("cpuonly"), std::nullopt);
  // Round trip: whatever a preset prints in either form must parse back to the same preset, which
  // also covers presets added to allCases later.
  for (const auto preset : TtsComputeUnitPreset::allCases()) {
    EXPECT_EQ(TtsComputeUnitPreset::fromCliValue(preset.cliValue()), preset) << preset.cliValue();
    EXPECT_EQ(TtsComputeUnitPreset::fromRawValue(preset.rawValue()), preset);
  }
  // nullopt means there is no single setting to apply to a whole engine, so callers must handle it
  // before using the value.
  EXPECT_EQ(TtsComputeUnitPreset::default_.uniformUnits(), std::nullopt);
  EXPECT_EQ(TtsComputeUnitPreset::aneTailGpu.uniformUnits(), std::nullopt);
  EXPECT_EQ(TtsComputeUnitPreset::cpuOnly.uniformUnits(), MLComputeUnits::cpuOnly);
  EXPECT_EQ(TtsComputeUnitPreset::allAne.uniformUnits(), MLComputeUnits::cpuAndNeuralEngine);
}

// what() returns a C string, so EXPECT_STREQ is needed to compare the text and not the pointers.
TEST(TTSError, DescribesEachCase) {
  EXPECT_STREQ(corvane::TTSError::downloadFailed("x").what(), "Download failed: x");
  EXPECT_STREQ(corvane::TTSError::corruptedModel("M").what(), "Model M is corrupted");
  EXPECT_STREQ(corvane::TTSError::modelNotFound("M").what(), "Model M not found");
  EXPECT_STREQ(corvane::TTSError::processingFailed("y").what(), "Processing failed: y");
}

TEST(TtsCacheDirectory, CreatesTheRootOnceAndRefusesAFileInItsPlace) {
  vesk::testing::TempDir home;
  // home is declared before env, so env is destroyed first and HOME stops pointing at the folder
  // before the folder's own clean-up runs.
  vesk::testing::ScopedEnv env("HOME", home.path().c_str());
  const auto root = corvane::TtsCacheDirectory::ensure();
  EXPECT_EQ(root, home.path() / ".cache" / "corvane");
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_EQ(corvane::TtsCacheDirectory::ensure(), root);

  // filesystem::remove refuses a folder that is not empty, so this step also relies on ensure()
  // having put nothing inside.
  std::filesystem::remove(root);
  std::ofstream(root) << "not a folder";
  EXPECT_THROW(corvane::TtsCacheDirectory::ensure(), std::filesystem::filesystem_error);
  // The file in the way is somebody's data: ensure() reports it and leaves it in place.
  EXPECT_TRUE(std::filesystem::is_regular_file(root));
}

// A text longer than the limit is cut at the last boundary inside the window, even when the window
// happens to end on a whole word. For "one two three" with 7, the window is "one two" and its last
// boundary is the space after "one", so "one" comes out alone. A space at the cut is dropped,
// while a punctuation mark stays with the piece on its left, as the ellipsis does.
TEST(PhonemeChunker, CutsAtTheLastBoundaryOfEachWindow) {
  struct Case {
    std::string text;
    int maxLength;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"Hello, world. How are you?", 10, {"Hello,", "world.", "How are", "you?"}},
      {"abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},
      {"one two three", 7, {"one", "two", "three"}},
      {"   \n ", 10, {}},
      {"   \n ", 2, {}},
      {" \t\n\t ", 10, {}},
      {"\ta b\t", 10, {"a b"}},
      {"  a, b.  ", 20, {"a, b."}},
      {"", 3, {}},
      // The window's first character is never a cut point: ",abcdef" is cut hard.
      {",abcdefg", 4, {",abc", "defg"}},
      // Grapheme clusters count as one character and are never split.
      {"e\u0301e\u0301e\u0301 ab", 3, {"e\u0301e\u0301e\u0301", "ab"}},
      // Phoneme strings with multi-byte symbols and an ellipsis as the boundary.
      {"h\u0259\u02c8lo\u028a\u2026w\u025c\u02d0ld", 8, {"h\u0259\u02c8lo\u028a\u2026", "w\u025c\u02d0ld"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        corvane::PhonemeChunker::chunk(c.text, c.maxLength, corvane::PhonemeChunker::defaultBoundaryPunctuation()),
        c.pieces)
        << c.text;
  }
}

// A window of less than one character could hold nothing, so the call throws instead of cutting.
TEST(PhonemeChunker, RefusesAMaximumBelowOne) {
  for (const int maxLength : {0, -3}) {
    try {
      corvane::PhonemeChunker::chunk("abc def", maxLength, corvane::PhonemeChunker::defaultBoundaryPunctuation());
      FAIL() << "no error for " << maxLength;
    } catch (const corvane::TTSError& error) {
      EXPECT_EQ(error.kind(), corvane::TTSError::Kind::processingFailed);
      // The test asks only that the message name the parameter, which leaves its wording free to
      // change.
      EXPECT_NE(std::string(error.what()).find("maxLength"), std::string::npos);
    }
  }
}

// A sine of amplitude 1 that starts at 0, so a peak measured after filtering can be read directly
// as the filter's gain.
std::vector<float> tone(float frequency, float sampleRate, int count) {
  std::vector<float> samples(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    samples[static_cast<std::size_t>(i)] = std::sin(6.2831853f * frequency * i / sampleRate);
  return samples;
}

// `from` skips the start of the signal, where a filter has not settled yet. It must lie inside the
// signal: past the end the result is 0, which would satisfy an upper bound without measuring
// anything.
float peakAfter(const std::vector<float>& samples, std::size_t from) {
  float peak = 0;
  for (std::size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::abs(samples[i]));
  return peak;
}

TEST(AudioPostProcessor, RumbleCutRemovesDirectCurrentAndKeepsTheFirstSample) {
  std::vector<float> constant(50, 0.5f);
  corvane::AudioPostProcessor::removeRumble(constant, 24000, 80);
  EXPECT_EQ(constant[0], 0.5f);
  // Exactly zero, not just small: the jump to 0.5 at the first sample must not ring on into the
  // samples after it.
  for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f);

  std::vector<float> two = {1.0f, 2.0f};
  corvane::AudioPostProcessor::removeRumble(two, 24000, 80);
  EXPECT_EQ(two[0], 1.0f);
  EXPECT_NE(two[1], 2.0f);

  // A 20 Hz hum loses most of its level, a 2 kHz tone keeps it.
  auto hum = tone(20, 24000, 24000), voice = tone(2000, 24000, 24000);
  corvane::AudioPostProcessor::removeRumble(hum, 24000, 80);
  corvane::AudioPostProcessor::removeRumble(voice, 24000, 80);
  // A first-order high-pass at 80 Hz passes 20 / sqrt(20² + 80²), about 0.24, of a 20 Hz tone and
  // over 0.99 of a 2 kHz one. The first half second is skipped.
  EXPECT_LT(peakAfter(hum, 12000), 0.3f);
  EXPECT_GT(peakAfter(voice, 12000), 0.95f);
}

TEST(AudioPostProcessor, DeEsserLowersOnlyTheBandAboveItsCorner) {
  auto hiss = tone(10000, 48000, 9600), vowel = tone(300, 48000, 9600);
  corvane::AudioPostProcessor::deEss(hiss, 48000, 6000, -6);
  corvane::AudioPostProcessor::deEss(vowel, 48000, 6000, -6);
  // -6 dB is a factor of about 0.50, so the hiss at 10 kHz must be roughly halved, while the 300
  // Hz tone far below the 6 kHz corner keeps its level.
  EXPECT_NEAR(peakAfter(hiss, 4800), std::pow(10.0f, -6.0f / 20), 0.08f);
  EXPECT_NEAR(peakAfter(vowel, 4800), 1.0f, 0.03f);

  // The tone lies above the corner, where a gain would act, so 0 dB must be neutral there. The
  // tolerance leaves room for rounding.
  auto flat = tone(7000, 48000, 2000);
  const auto before = flat;
  corvane::AudioPostProcessor::deEss(flat, 48000, 6000, 0);
  for (std::size_t i = 0; i < flat.size(); ++i) EXPECT_NEAR(flat[i], before[i], 1e-5f);

  // A buffer of two samples is returned unchanged, bit for bit, although the gain is -6 dB; the
  // rumble cut, in contrast, does filter two samples.
  std::vector<float> two = {0.3f, -0.2f};
  corvane::AudioPostProcessor::deEss(two, 48000, 6000, -6);
  EXPECT_EQ(two, (std::vector<float>{0.3f, -0.2f}));
}

// Exact equality also ties the chain to a rumble corner of 80 Hz: changing it in the chain alone
// breaks this test.
TEST(AudioPostProcessor, ChainWithoutDeEssingOrSmoothingIsTheRumbleCut) {
  auto chained = tone(3000, 24000, 500);
  auto alone = chained;
  corvane::AudioPostProcessor::applyTtsPostProcessing(chained, 24000, 0, false);
  corvane::AudioPostProcessor::removeRumble(alone, 24000, 80);
  EXPECT_EQ(chained, alone);

  // 11 kHz is close to the 12 kHz limit of this sample rate, where both de-essing and smoothing
  // should bite. -3 dB is a factor of about 0.71, which leaves some room below the bound of 0.8.
  auto smoothed = tone(11000, 24000, 2400);
  corvane::AudioPostProcessor::applyTtsPostProcessing(smoothed, 24000, -3, true);
  EXPECT_LT(peakAfter(smoothed, 1200), 0.8f);
}

}  // namespace
