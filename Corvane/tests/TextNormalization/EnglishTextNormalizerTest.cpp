/*
 * Checks how written numbers, times and ordinals are turned into spoken English words, and which
 * forms stay as written. The frontend entry point tries the grammars first and uses the passes
 * when they change nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Corvane/TextNormalization/EnglishTextNormalizer.hpp"

namespace {

namespace normalizer = corvane::EnglishTextNormalizer;

TEST(EnglishTextNormalizer, PassesRenderWhatTheGrammarsLeave) {
  // "1999" is read in pairs, but a leading zero makes "0999" and "007" go digit by digit. "2th"
  // stays because the suffix does not fit the number, and "12:30" stays without a.m. or p.m. after
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"at 10:30 pm", "at ten thirty p m"},
      {"10:30 P.M.", "ten thirty p m"},
      {"9:05 a.m", "nine oh five a m"},
      {"the 1990s", "the nineteen nineties"},
      {"the '80s", "the eighties"},
      {"00s and 0000s", "00s and 0000s"},
      {"pi is 3.14", "pi is three point one four"},
      {"2nd and 23rd", "second and twenty third"},
      {"2th", "2th"},
      {"007", "zero zero seven"},
      {"1999", "nineteen ninety nine"},
      {"3000", "three thousand"},
      {"0999", "zero nine nine nine"},
      {"1,000 and 3.14.15 and 12:30", "1,000 and 3.14.15 and 12:30"},
      {"no digits here", "no digits here"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(normalizer::normalize(written), expected) << written;
}

TEST(EnglishTextNormalizer, FrontendPrefersTheGrammarNormalizer) {
  // The grammars change the text: their result stands.
  EXPECT_EQ(normalizer::normalizeForFrontend("It costs $5."), "It costs five dollars.");
  // Unchanged by the grammars (no digits, or a form they leave as written): the passes run.
  EXPECT_EQ(normalizer::normalizeForFrontend("Hello, world."), "Hello, world.");
  EXPECT_EQ(normalizer::normalizeForFrontend("the 1990s"), "the nineteen nineties");
}

TEST(EnglishInitialisms, SpelledWordsAreExact) {
  // Lookups are case-sensitive, so the word "us" is not taken for the initialism "US".
  const auto& overrides = corvane::EnglishInitialisms::letterNameOverrides();
  EXPECT_TRUE(overrides.count("AI"));
  EXPECT_TRUE(overrides.count("US"));
  EXPECT_FALSE(overrides.count("us"));
}

}  // namespace
