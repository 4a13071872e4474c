#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvane/TTS/SSML/SSMLProcessor.hpp"
#include "Corvane/TTS/SSML/SSMLTagParser.hpp"

namespace {

using corvane::SSMLParsedTag;
using corvane::TtsPhoneticOverride;
namespace SSMLProcessor = corvane::SSMLProcessor;

TEST(SSMLProcessor, RewritesElementsAndLeavesOtherTextAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"No markup > & here", "No markup > & here"},
      {"Call <sub alias='World Wide Web'>WWW</sub> now", "Call World Wide Web now"},
      {"<speak>Room <say-as interpret-as=\"cardinal\">12</say-as>.</speak>", "<speak>Room twelve.</speak>"},
      {"On <say-as interpret-as='date' format='dmy'>25/12/2023</say-as>",
       "On twenty-fifth December twenty twenty-three"},
      {"<say-as interpret-as='unknown'> as is </say-as>", " as is "},
      {"<sub>WWW</sub> <sub title='x'>WWW</sub>", "<sub>WWW</sub> <sub title='x'>WWW</sub>"},
      // Nested markup: only the innermost element is recognized.
      {"<sub alias='a'><sub alias='b'>c</sub></sub>", "<sub alias='a'>b</sub>"},
      // Values are XML: references are decoded; a value with quotes that do not match, a bare
      // "&" or a "<" is no value, and its element stays as written.
      {"<sub alias=\"AT&amp;T &#x263A;\">ATT</sub>", "AT&T \u263A"},
      {"<sub alias=\"x'>y</sub>", "<sub alias=\"x'>y</sub>"},
      {"<sub alias='a & b'>y</sub>", "<sub alias='a & b'>y</sub>"},
      {"<sub alias='x' alias='y'>z</sub>", "<sub alias='x' alias='y'>z</sub>"},
      // The attribute named alias, never one that merely ends in it.
      {"<sub data-alias='no' alias='yes'>z</sub>", "yes"},
      {"caf\u00e9 <SUB ALIAS='ok'>x</Sub> \U0001F600", "caf\u00e9 ok \U0001F600"},
  };
  for (const auto& [input, text] : cases) {
    const auto result = SSMLProcessor::process(input);
    EXPECT_EQ(result.text, text) << input;
    EXPECT_TRUE(result.phoneticOverrides.empty()) << input;
  }
}

TEST(SSMLProcessor, PhonemeElementsGiveOverridesCountedInTheReturnedText) {
  auto result = SSMLProcessor::process("Read <phoneme alphabet='ipa' ph='ɹ ɛ d'>read</phoneme> it");
  EXPECT_EQ(result.text, "Read read it");
  ASSERT_EQ(result.phoneticOverrides.size(), 1u);
  EXPECT_EQ(result.phoneticOverrides[0],
            (TtsPhoneticOverride{1, {"ɹ", "ɛ", "d"}, {"ɹ", " ", "ɛ", " ", "d"}, "ɹ ɛ d", "read"}));

  // Alias words and earlier contents count as they stand in the returned text.
  result = SSMLProcessor::process(
      "<sub alias='Doctor Who'>Dr. W</sub> and <phoneme ph='a'> it's </phoneme> then <phoneme ph='b'>x</phoneme>");
  EXPECT_EQ(result.text, "Doctor Who and  it's  then x");
  ASSERT_EQ(result.phoneticOverrides.size(), 2u);
  EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 3);
  EXPECT_EQ(result.phoneticOverrides[0].word, "it's");
  EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 5);

  // A word running into the element is not counted; adjacent elements share an index and
  // the later one comes first.
  result = SSMLProcessor::process("Say the<phoneme ph='x'>cat</phoneme><PHONEME PH='y'>s</Phoneme>");
  ASSERT_EQ(result.phoneticOverrides.size(), 2u);
  EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 1);
  EXPECT_EQ(result.phoneticOverrides[0].raw, "y");
  EXPECT_EQ(result.phoneticOverrides[1].raw, "x");

  // Emoji and digits are word characters; ’ (U+2019) is not, ʼ (U+02BC) is.
  result = SSMLProcessor::process("\U0001F600 4 don\u2019t donʼt <phoneme ph='z'>w</phoneme>");
  EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 5);
}

TEST(SSMLProcessor, SplitsPhonemeValuesAtSpacesOnly) {
  struct Case {
    std::string written, raw;
    std::vector<std::string> tokens;
  };
  // As XML reads attribute values, a tab written as it is stands for a space; &#9; keeps it.
  const std::vector<Case> cases = {{"kæt", "kæt", {"kæt"}},
                                   {"", "", {""}},
                                   {"  a  b ", "  a  b ", {"a", "b"}},
                                   {"a&#9;b", "a\tb", {"a\tb"}},
                                   {"&#9;a b&#9;", "\ta b\t", {"a", "b"}},
                                   {"\ta b\t", " a b ", {"a", "b"}}};
  for (const auto& c : cases) {
    const auto result = SSMLProcessor::process("<phoneme ph='" + c.written + "'>w</phoneme>");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.written;
    EXPECT_EQ(result.phoneticOverrides[0].tokens, c.tokens) << c.written;
    EXPECT_EQ(result.phoneticOverrides[0].raw, c.raw);
  }
  EXPECT_TRUE(SSMLProcessor::process("<phoneme ph=''>w</phoneme>").phoneticOverrides[0].scalarTokens.empty());
}

TEST(SSMLTagParser, ListsElementsLastFirstWithByteRanges) {
  const std::string text = "é<phoneme ph='p'>a</phoneme> <say-as interpret-as='digits' format='x'>12</say-as>";
  const auto tags = corvane::SSMLTagParser::parse(text);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].type, (SSMLParsedTag::TagType{SSMLParsedTag::SayAs{"digits", "x", "12"}}));
  EXPECT_EQ(tags[1].type, (SSMLParsedTag::TagType{SSMLParsedTag::Phoneme{"ipa", "p", "a"}}));
  EXPECT_EQ(text.substr(tags[1].begin, tags[1].end - tags[1].begin), "<phoneme ph='p'>a</phoneme>");
  EXPECT_EQ(tags[0].end, text.size());
}

TEST(SSMLEmoji, CountsEmojiPropertyScalars) {
  EXPECT_TRUE(corvane::isEmoji("\U0001F600"));
  EXPECT_TRUE(corvane::isEmoji("7"));
  EXPECT_TRUE(corvane::isEmoji("#"));
  EXPECT_FALSE(corvane::isEmoji("a"));
  EXPECT_FALSE(corvane::isEmoji("\u4f60"));
}

}  // namespace
