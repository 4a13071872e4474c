/*
 * Fixes how written English becomes speakable words: abbreviations, money, percentages, fractions,
 * ordinals, years and plain numbers, along with the mapping of typographic punctuation. Tests of
 * expansions on whole texts compare through words(), which evens out the spacing. The punctuation
 * and number-word tests compare raw output, where each byte counts.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/TTS/LuxTTS/LuxTtsEnglishNormalizer.hpp"

namespace {

namespace Normalizer = corvane::LuxTtsEnglishNormalizer;

// Expansions are padded with spaces; compare word by word, a comma or full stop
// against the word before it.
std::string words(const std::string& text) {
  std::istringstream stream(text);
  std::string word, joined;
  while (stream >> word) {
    // The test for an empty result keeps a space from the front; after that "dollars , fifty" and
    // "dollars, fifty" come out alike.
    const bool attached = joined.empty() || word.starts_with(',') || word.starts_with('.');
    joined += (attached ? "" : " ") + word;
  }
  return joined;
}

TEST(LuxTtsEnglishNormalizer, ReadsWrittenFormsAsWords) {
  // Bare four-digit numbers are read in pairs like years, 1905 as nineteen oh five, but 1000,
  // 2000, 2005 and 3000 are read as quantities. Commas between digits are dropped before reading,
  // so 1,2,3 is 123. In amounts the cents follow the dollars, and a part that is zero is left out
  // unless the whole amount is zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Dr. Smith paid $5.50 for 3/4 of it.", "doctor. Smith paid five dollars, fifty cents for three quarters of it."},
      {"Mr. and MRS. Jones", "mister. and misess. Jones"},
      {"Main St. and 1st", "Main saint. and first"},
      {"btw, Acme Co. etc", "by the way, Acme company. et cetera"},
      {"£1,000", "one thousand pounds"},
      {"$1,000,000.00", "one million dollars"},
      {"$1.99", "one dollar, ninety-nine cents"},
      {"$0.01 / $0.5", "one cent / five cents"},
      {"$0", "zero dollars"},
      {"$1.2.3", "one point two. three dollars"},
      {"12.5%", "twelve point five percent"},
      {"the 21st and 2nd", "the twenty-first and second"},
      {"11th, 12th, 20th, 101st", "eleventh, twelfth, twentieth, one hundred first"},
      {"1905, 1900, 2000, 2005, 2010",
       "nineteen oh five, nineteen hundred, two thousand, two thousand five, twenty ten"},
      {"1000, 1001, 3000", "one thousand, ten oh one, three thousand"},
      {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
      {"1/2, 1/3, 3/2, 3/5, 2/1", "one half, one third, three halves, three fifth, two first"},
      {"1,2,3", "one hundred twenty-three"},
      {"12/25/2023", "twelve twenty-fifth / twenty twenty-three"},
      {"mp3", "mp three"},
      {"7000000000000", "seven trillion"},
      {"plain words, nothing else", "plain words, nothing else"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(words(Normalizer::normalize(input)), expected) << input;
}

TEST(LuxTtsEnglishNormalizer, MapsFullWidthAndTypographicPunctuation) {
  EXPECT_EQ(Normalizer::normalize("wait..."), "wait\u2026");
  // The ideograph passes through while each full-width mark becomes one ASCII mark; the
  // ideographic comma and the full-width comma both become a plain comma.
  EXPECT_EQ(Normalizer::mapPunctuations("\u4F60\uFF0C\u3002\uFF01\uFF1F\uFF1B\uFF1A\u3001"), "\u4F60,.!?;:,");
  EXPECT_EQ(Normalizer::mapPunctuations("\u2018a\u2019 \u201Cb\u201D"), "'a' \"b\"");
  // A single midline ellipsis and a run of three middle dots of either kind all end as one U+2026.
  EXPECT_EQ(Normalizer::mapPunctuations("\u22EF \u00B7\u00B7\u00B7 \u30FB\u30FB\u30FB"), "\u2026 \u2026 \u2026");
  // An unmapped text comes back byte for byte, padding spaces included.
  EXPECT_EQ(Normalizer::normalize("  Caf\u00E9 , ok  "), "  Caf\u00E9 , ok  ");
}

// Numbers beyond a 64-bit integer are read digit by digit rather than as zero.
TEST(LuxTtsEnglishNormalizer, ReadsNumbersTooLargeToHoldDigitByDigit) {
  // Twenty digits are one more than the largest 64-bit integer has.
  const std::string twentyNines(20, '9');
  std::string nineWords;
  for (int i = 0; i < 20; ++i) nineWords += (i ? " " : "") + std::string("nine");
  EXPECT_EQ(words(Normalizer::normalize(twentyNines)), nineWords);
  EXPECT_EQ(words(Normalizer::normalize("$" + twentyNines)), nineWords + " dollars");
  // With a denominator that does not fit, no fraction is formed: the slash stays and each side is
  // read by itself.
  EXPECT_EQ(words(Normalizer::normalize("1/" + twentyNines)), "one / " + nineWords);
  // The largest integer that holds is still read as a number.
  EXPECT_EQ(words(Normalizer::normalize("9223372036854775807")),
            "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, thirty-six "
            "billion, eight hundred fifty-four million, seven hundred seventy-five thousand, eight hundred seven");
}

TEST(LuxTtsEnglishNormalizer, CardinalAndOrdinalWords) {
  EXPECT_EQ(Normalizer::cardinalWords(0), "zero");
  EXPECT_EQ(Normalizer::cardinalWords(-42), "minus forty-two");
  EXPECT_EQ(Normalizer::cardinalWords(100), "one hundred");
  // Groups of three digits are joined by commas, and the empty thousands group is skipped.
  EXPECT_EQ(Normalizer::cardinalWords(1'000'001), "one million, one");
  // The magnitude of this minimum does not fit in a signed 64-bit integer, so plain negation would
  // overflow. Trillion is the largest scale word, hence 9,223,372 is itself spelled out in front
  // of it.
  EXPECT_EQ(Normalizer::cardinalWords(INT64_MIN),
            "minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, "
            "thirty-six billion, eight hundred fifty-four million, seven hundred seventy-five thousand, "
            "eight hundred eight");
  // The last word alone takes the ordinal form: ninety changes its y to ieth, twelve becomes
  // twelfth, and eight gains just an h.
  EXPECT_EQ(Normalizer::ordinalize("ninety"), "ninetieth");
  EXPECT_EQ(Normalizer::ordinalize("one hundred twelve"), "one hundred twelfth");
  EXPECT_EQ(Normalizer::ordinalize("eight"), "eighth");
  // The suffix need not suit the number, and a suffix without digits comes back unchanged.
  EXPECT_EQ(Normalizer::ordinalWords("1th"), "first");
  EXPECT_EQ(Normalizer::ordinalWords("th"), "th");
}

}  // namespace
