/*
 * Pins the strings by which languages and model placements are named, the texts of the TTS errors
 * and, at compile time, the type of the default temperature. The tests share no state and touch no
 * files; they compare fixed values, so a renamed or reordered case shows up here.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <unordered_set>

#include "Corvane/TTS/PocketTTS/PocketTTSError.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Corvane/TTS/PocketTTS/PocketTtsModelPlacement.hpp"

using namespace corvane;

TEST(PocketTtsLanguageTest, RawValuesRoundTripAndOnlyExactOnesAreLanguages) {
  // Collects the cases so that a duplicate would leave fewer than the ten distinct languages
  // expected after the loop.
  std::unordered_set<PocketTtsLanguage> seen;
  for (const PocketTtsLanguage language : PocketTtsLanguage::allCases()) {
    EXPECT_EQ(PocketTtsLanguage::fromRawValue(language.rawValue()), language);
    EXPECT_EQ(language.repoSubdirectory(), "v2.1/" + std::string(language.rawValue()));
    EXPECT_EQ(language.transformerLayers(), language.rawValue().ends_with("_24l") ? 24 : 6);
    seen.insert(language);
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(PocketTtsLanguage::allCases().front(), PocketTtsLanguage::english);
  EXPECT_EQ(PocketTtsLanguage::allCases()[1], PocketTtsLanguage::french24L);
  EXPECT_EQ(PocketTtsLanguage::allCases().back(), PocketTtsLanguage::spanish24L);

  EXPECT_EQ(PocketTtsLanguage::fromRawValue("french_24l"), PocketTtsLanguage::french24L);
  // Matching is exact in case and spacing, and "french" fails because French exists only as
  // "french_24l".
  for (const char* notALanguage : {"french", "English", "spanish_24L", " english", ""}) {
    EXPECT_FALSE(PocketTtsLanguage::fromRawValue(notALanguage)) << notALanguage;
  }
  // Spelled-out values, where the loop above derives its expectations from the raw value and its
  // "_24l" ending.
  EXPECT_EQ(PocketTtsLanguage(PocketTtsLanguage::spanish24L).repoSubdirectory(), "v2.1/spanish_24l");
  EXPECT_EQ(PocketTtsLanguage(PocketTtsLanguage::spanish24L).transformerLayers(), 24);
  EXPECT_EQ(PocketTtsLanguage(PocketTtsLanguage::english).transformerLayers(), 6);
}

TEST(PocketTtsModelPlacementTest, RawValuesAreExact) {
  using namespace PocketTtsModelPlacementInfo;
  EXPECT_EQ(fromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
  EXPECT_EQ(rawValue(PocketTtsModelPlacement::aneState), "ane-state");
  EXPECT_EQ(fromRawValue("gpu"), PocketTtsModelPlacement::gpu);
  EXPECT_EQ(fromRawValue("ane"), PocketTtsModelPlacement::ane);
  // The enumerator's own spelling is not a raw value, nor is another case of one.
  EXPECT_FALSE(fromRawValue("aneState"));
  EXPECT_FALSE(fromRawValue("GPU"));
}

TEST(PocketTTSErrorTest, DescriptionsWrapTheirText) {
  EXPECT_STREQ(PocketTTSError::modelNotFound("mimi_decoder").what(), "Model mimi_decoder not found");
  // An empty text still leaves the prefix with its trailing space.
  EXPECT_STREQ(PocketTTSError::processingFailed("").what(), "Processing failed: ");
  EXPECT_STREQ(PocketTTSError::downloadFailed("Failed to download Mimi encoder model").what(),
               "Download failed: Failed to download Mimi encoder model");
  EXPECT_STREQ(PocketTTSError::corruptedModel("flowlm_step").what(), "Model flowlm_step is corrupted");
  EXPECT_EQ(PocketTTSError::modelNotFound("x").kind(), TTSErrorKind::modelNotFound);
}

// The default temperature is the single-precision 0.7 that models are fed, not a double.
static_assert(std::is_same_v<decltype(PocketTtsConstants::temperature), const float>);
