/*
 * Calls the say-as interpreter directly, with no markup around the content, and compares each
 * returned string exactly, spaces included. Two tables drive it: a row pairs a content and a kind
 * with the words expected, and the first table can also give a format. Rows whose content cannot
 * be read matter as much as the others, since they pin down what is spoken when interpretation
 * fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Corvane/TTS/SSML/SayAsInterpreter.hpp"

namespace {

using corvane::SayAsInterpreter::interpret;

TEST(SayAsInterpreter, RendersEachKind) {
  struct Case {
    std::string content, kind;
    // std::nullopt means no format was given. An unknown one such as "xyz" is no error: 12/25/2023
    // is then read month first, just as without a format.
    std::optional<std::string> format;
    std::string expected;
  };
  // The kind is matched without regard to case or outer spaces, as " Cardinal " shows. Unreadable
  // content comes back untouched, so 13/01 as md stays, there being no month 13. Digits differ:
  // other characters are dropped, and "abc" leaves an empty string. Some input is shortened rather
  // than refused: "the 1990s" is read from its digits 1990, and 3:07:15 loses its seconds.
  // Spelling "A B" gives three spaces, because the space is itself a character standing between
  // two separators.
  const std::vector<Case> cases = {
      {"21", " Cardinal ", std::nullopt, "twenty-one"},
      {"1,234", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
      {"-5", "number", std::nullopt, "minus five"},
      {"3.5", "cardinal", std::nullopt, "three point five"},
      {"1,234.05", "cardinal", std::nullopt, "one thousand two hundred thirty-four point zero five"},
      {"-0.5", "number", std::nullopt, "minus zero point five"},
      {".25", "cardinal", std::nullopt, "zero point two five"},
      {"1.2.3", "cardinal", std::nullopt, "1.2.3"},
      {"7.", "cardinal", std::nullopt, "seven"},
      {"abc", "cardinal", std::nullopt, "abc"},
      {"21st", "ordinal", std::nullopt, "twenty-first"},
      {"12", "ordinal", std::nullopt, "twelfth"},
      {"112", "ordinal", std::nullopt, "one hundred twelfth"},
      {"0", "ordinal", std::nullopt, "zeroth"},
      {"20", "ordinal", std::nullopt, "twentieth"},
      {"100", "ordinal", std::nullopt, "one hundredth"},
      {"the 1990s", "year", std::nullopt, "nineteen ninety"},
      {" abc ", "year", std::nullopt, " abc "},
      {"1905", "year", std::nullopt, "nineteen oh five"},
      {"2005", "year", std::nullopt, "two thousand five"},
      {"2000", "year", std::nullopt, "two thousand"},
      {"1900", "year", std::nullopt, "nineteen hundred"},
      {"1000", "year", std::nullopt, "one thousand"},
      {"3000", "year", std::nullopt, "three thousand"},
      {"1100", "year", std::nullopt, "eleven hundred"},
      {"1/1/1000", "date", std::nullopt, "January first one thousand"},
      {"2024", "year", std::nullopt, "twenty twenty-four"},
      {"999", "year", std::nullopt, "nine hundred ninety-nine"},
      {"a-1 2", "digits", std::nullopt, "one two"},
      {"abc", "digits", std::nullopt, ""},
      {"(555) 123-4567", "telephone", std::nullopt, "five five five one two three four five six seven"},
      {"12/25/2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
      {"25/12/2023", "date", "DMY", "twenty-fifth December twenty twenty-three"},
      {"13/01", "date", "md", "13/01"},
      {"12/25/2023", "date", "xyz", "December twenty-fifth twenty twenty-three"},
      {"2023-12-25", "date", "ymd", "twenty twenty-three December twenty-fifth"},
      {"12/25", "date", std::nullopt, "12/25"},
      {"3:00", "time", std::nullopt, "three o'clock"},
      {"3:07:15", "time", std::nullopt, "three oh seven"},
      {"3:45", "time", std::nullopt, "three forty-five"},
      {"3:30 PM", "time", std::nullopt, "3:30 PM"},
      {"15'", "time", std::nullopt, "fifteen minutes"},
      {"2'30\"", "time", std::nullopt, "two minutes thirty seconds"},
      {"0'0\"", "time", std::nullopt, "0'0\""},
      {"1/0", "fraction", std::nullopt, "1/0"},
      {"a/b", "fraction", std::nullopt, "a/b"},
      {"2 1/4", "fraction", std::nullopt, "two and one quarter"},
      {"1+1/2", "fraction", std::nullopt, "one and one half"},
      {"3/4", "fraction", std::nullopt, "three quarters"},
      {"2/3", "fraction", std::nullopt, "two thirds"},
      {"1/3", "fraction", std::nullopt, "one third"},
      {"NASA", "characters", std::nullopt, "N A S A"},
      {"A B", "spell-out", std::nullopt, "A   B"},
      {" as is ", "unknown", std::nullopt, " as is "},
  };
  for (const auto& c : cases) {
    // The message names the kind because a content can recur: "abc" stays "abc" as a cardinal but
    // becomes empty as digits.
    EXPECT_EQ(interpret(c.content, c.kind, c.format), c.expected) << c.kind << " " << c.content;
  }
}

// From 10^18 up the spell-out rules write digits again ("9,223,372,036,854,775,807"):
// no words, so the content stays as written, and an ordinal is its digits with "th".
TEST(SayAsInterpreter, NumbersPastTheSpellOutWordsStayAsWritten) {
  // The rows sit at the edges of the range. 999999999999999999 is 10^18 - 1, the last number with
  // words. The first two are the limits of a signed 64-bit integer, and the negative one has no
  // positive counterpart in that type, so negating it to speak "minus" would overflow. The row
  // with commas shows that the content itself is returned, not a number formatted afresh.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"9223372036854775807", "cardinal", "9223372036854775807"},
      {"-9223372036854775808", "number", "-9223372036854775808"},
      {"1,000,000,000,000,000,000", "cardinal", "1,000,000,000,000,000,000"},
      {"999999999999999999", "cardinal",
       "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine hundred ninety-nine billion nine "
       "hundred ninety-nine million nine hundred ninety-nine thousand nine hundred ninety-nine"},
      {"9223372036854775807", "ordinal", "9223372036854775807th"},
      {"1000000000000000000", "year", "1000000000000000000"},
  };
  for (const auto& [content, kind, expected] : cases)
    EXPECT_EQ(interpret(content, kind, std::nullopt), expected) << content;
}

}  // namespace
