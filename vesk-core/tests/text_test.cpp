// The UTF-8 helpers that open ICU on first use, held to what ICU's own C++ interface
// gives for the same texts.
#include "vesk-core/src/knowledge/text.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

using namespace vesk_core::knowledge;

std::string icu_root_lower_case(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

TEST(KnowledgeText, LowerCaseFollowsTheRootLocaleAndReplacesMalformedBytes) {
  const struct {
    std::string text;
    std::string lowered;
  } cases[] = {
      {"", ""},
      {"Budget Q3 ROADMAP", "budget q3 roadmap"},
      {"STRASSE Straße", "strasse straße"},
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},                      // final sigma by context
      {"İstanbul DIŞ", "i̇stanbul diş"},                  // dotted capital I grows, not the Turkish rules
      {std::string("A\0B", 3), std::string("a\0b", 3)},  // NUL kept
      {"ok\xC3(\xFF"
       "X\xE2\x82",
       "ok\uFFFD(\uFFFDx\uFFFD"},
      {"\xF0\x9F\x98\x80 \xF0\x90\x90\x80", "\xF0\x9F\x98\x80 \xF0\x90\x90\xA8"},  // Deseret capital, outside 16 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower_case(c.text), c.lowered) << c.text;
    EXPECT_EQ(lower_case(c.text), icu_root_lower_case(c.text)) << c.text;
  }
  // Growing output past any first guess: every İ becomes two code points.
  std::string dotted;
  for (int i = 0; i < 5000; ++i) dotted += "İ";
  EXPECT_EQ(lower_case(dotted), icu_root_lower_case(dotted));
  EXPECT_EQ(code_point_count(lower_case(dotted)), 10000u);
}

TEST(KnowledgeText, IndexWordsAreRunsOfLettersDigitsAndPrivateUseCharacters) {
  const struct {
    std::string text;
    size_t words;
  } cases[] = {
      {"", 0},
      {"  hello, world!  ", 2},
      {"q3-2026 budget_v2", 4},
      {"中的", 1},
      {"\uE000\uE001 x", 2},                     // private use joins words
      {"caf\u00E9 cafe\u0301s", 3},              // a combining mark separates
      {"\xF0\x9F\x98\x80 \xF0\x9D\x90\x80", 1},  // an emoji separates; a mathematical letter is one
  };
  for (const auto& c : cases) EXPECT_EQ(index_word_count(c.text), c.words) << c.text;
  // Every code point counts as the general category ICU gives it says.
  for (char32_t c = 1; c < 0x110000; c += (c < 0x3000 ? 1 : 97)) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const bool word_character =
        (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK | U_GC_CO_MASK)) != 0;
    ASSERT_EQ(index_word_count(to_utf8(std::u32string(1, c))), word_character ? 1u : 0u) << static_cast<uint32_t>(c);
  }
}

// Trimming Unicode white space, whatever the text ends in.
TEST(KnowledgeText, TrimWhiteSpace) {
  const struct {
    std::string_view text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n ", ""},
      {"  two words \r\n", "two words"},
      {"word", "word"},
      {"\u3000ideographic space\u3000", "ideographic space"},
      {"no-break\u00a0 \u00a0", "no-break"},
      {"ends in é  ", "ends in é"},
      {" \u2028 ", ""},
      {"cut short \xc3", "cut short \xc3"},  // a malformed byte is a character, not a space
      {"cut short \xc3 ", "cut short \xc3"},
      {"\xe3\x80 ", "\xe3\x80"},  // the first two bytes of U+3000 alone
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
