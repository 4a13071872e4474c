#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/utext.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Corvane/TTS/SSML/SSMLProcessor.hpp"
#include "Corvane/TTS/SSML/SSMLTagParser.hpp"
#include "Corvane/TTS/SSML/SayAsInterpreter.hpp"
#include "Corvane/TTS/Shared/TTSError.hpp"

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
  // Values are taken as written: a tab inside does not split, one at either end is trimmed.
  const std::vector<Case> cases = {{"kæt", "kæt", {"kæt"}},
                                   {"", "", {""}},
                                   {"  a  b ", "  a  b ", {"a", "b"}},
                                   {"a\tb", "a\tb", {"a\tb"}},
                                   {"\ta b\t", "\ta b\t", {"a", "b"}},
                                   {"a&#9;b", "a&#9;b", {"a&#9;b"}}};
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

// Attribute text as written: either quote on either side, any text but a quote inside
// (references stay as they are, as in the content), the first attribute of a name in any
// letter case that starts a word.
TEST(SSMLProcessor, ReadsAttributesAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello <sub alias=\"World'>Earth</sub>", "Hello World"},
      {"<sub alias='a & b'>y</sub> <sub alias='a < b'>y</sub>", "a & b a < b"},
      {"<sub alias=\"AT&amp;T &#x263A;\">ATT</sub>", "AT&amp;T &#x263A;"},
      {"<sub ALIAS='x' alias='y'>z</sub>", "x"},
      {"<sub alias = 'spaced'\tdata='1'>z</sub>", "spaced"},
      {"<sub alias='x'/>z</sub>", "x"},
      {"<sub alias=''>z</sub>!", "!"},
      // "-" ends a word, so the name starts one in "data-alias"; in "xalias" it does not.
      {"<sub data-alias='no' alias='yes'>z</sub>", "no"},
      {"<sub xalias='no' alias='yes'>z</sub>", "yes"},
      // No value in quotes, no alias: the element stays as written.
      {"<sub alias=x>z</sub>", "<sub alias=x>z</sub>"},
      {"<sub alias='x>z</sub>", "<sub alias='x>z</sub>"},
      {"<say-as interpret-as='characters'>A&amp;B</say-as>", "A & a m p ; B"},
  };
  for (const auto& [input, text] : cases) EXPECT_EQ(SSMLProcessor::process(input).text, text) << input;

  const auto tags = corvane::SSMLTagParser::parse(
      "<phoneme ph='a'alphabet='x-sampa'>w</phoneme>"
      "<phoneme PH='b' ph='c'>w</phoneme>"
      "<phoneme ph='a\tb' alphabet='ipa \t'>w</phoneme>");
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[2].type, (SSMLParsedTag::TagType{SSMLParsedTag::Phoneme{"x-sampa", "a", "w"}}));
  EXPECT_EQ(tags[1].type, (SSMLParsedTag::TagType{SSMLParsedTag::Phoneme{"ipa", "b", "w"}}));
  EXPECT_EQ(tags[0].type, (SSMLParsedTag::TagType{SSMLParsedTag::Phoneme{"ipa \t", "a\tb", "w"}}));
}

// The elements as the format's regular expressions find them, matched by ICU over the
// UTF-8 text, each attribute the first match of its own expression: what the parser's
// own scan must agree with.
std::vector<SSMLParsedTag> parsedByPatterns(const std::string& text) {
  const auto compile = [](const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_CASE_INSENSITIVE, status));
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
    return compiled;
  };
  const auto attribute = [&](const icu::UnicodeString& attributes, const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const auto pattern = compile("\\b" + name + "\\s*=\\s*[\"']([^\"']*)[\"']");
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(attributes, status));
    std::optional<std::string> value;
    if (matcher->find(status)) value = "", matcher->group(1, status).toUTF8String(*value);
    return value;
  };
  std::vector<SSMLParsedTag> tags;
  for (const std::string name : {"phoneme", "sub", "say-as"}) {
    UErrorCode status = U_ZERO_ERROR;
    const auto pattern = compile("<" + name + "\\s+([^>]+)>([^<]*)</" + name + ">");
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    matcher->reset(utext);
    while (matcher->find(status)) {
      const icu::UnicodeString attributes = matcher->group(1, status);
      std::string content;
      matcher->group(2, status).toUTF8String(content);
      const auto begin = static_cast<std::size_t>(matcher->start64(status));
      const auto end = static_cast<std::size_t>(matcher->end64(status));
      if (name == "phoneme") {
        if (auto ph = attribute(attributes, "ph"))
          tags.push_back(
              {SSMLParsedTag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), *ph, content}, begin, end});
      } else if (name == "sub") {
        if (auto alias = attribute(attributes, "alias"))
          tags.push_back({SSMLParsedTag::Sub{*alias, content}, begin, end});
      } else if (auto kind = attribute(attributes, "interpret-as")) {
        tags.push_back({SSMLParsedTag::SayAs{*kind, attribute(attributes, "format"), content}, begin, end});
      }
    }
    utext_close(utext);
    EXPECT_TRUE(U_SUCCESS(status));
  }
  std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.begin > b.begin; });
  return tags;
}

TEST(SSMLTagParser, FindsWhatTheFormatsPatternsFind) {
  // Pieces that the patterns treat specially: white space of several kinds (U+200B is
  // none), letters whose case folding is an ASCII letter (ſ, the Kelvin sign), word
  // characters and what a word boundary passes over (a combining mark, a format
  // character), quotes, the names and whole elements.
  const std::vector<std::string> pieces = {"<",
                                           ">",
                                           "/",
                                           "=",
                                           "'",
                                           "\"",
                                           " ",
                                           "\t",
                                           "\n",
                                           "\v",
                                           "\u0085",
                                           "\u00A0",
                                           "\u2028",
                                           "\u3000",
                                           "\u200B",
                                           "x",
                                           "\u00e9",
                                           "\u0301",
                                           "\u00AD",
                                           "_",
                                           "1",
                                           "-",
                                           "\u200D",
                                           "\u017F",
                                           "\u212A",
                                           "phoneme",
                                           "PhoNeme",
                                           "sub",
                                           "SUB",
                                           "say-as",
                                           "ph",
                                           "Ph",
                                           "alias",
                                           "ALIAS",
                                           "alphabet",
                                           "format",
                                           "interpret-as",
                                           "</phoneme>",
                                           "</sub>",
                                           "</SAY-AS>",
                                           "<sub alias='A'>b</sub>",
                                           "<phoneme ph=\"p\">w</phoneme>",
                                           "<say-as interpret-as='digits'>12</say-as>"};
  std::mt19937 random(103);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    const auto expected = parsedByPatterns(text);
    const auto found = corvane::SSMLTagParser::parse(text);
    ASSERT_EQ(found.size(), expected.size()) << text;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].type, expected[i].type) << text;
      EXPECT_EQ(found[i].begin, expected[i].begin) << text;
      EXPECT_EQ(found[i].end, expected[i].end) << text;
    }
    if (HasFailure()) break;
  }
}

// Texts built to make a backtracking element search slow, and many elements whose words
// before them are counted. Each runs in a child process that an alarm stops after a
// minute: a search quadratic in the text's length takes minutes on each of them (and on
// the first two may give up, leaving the element after them unread), linear time a
// second or two.
TEST(SSMLProcessor, HostileTextsAreReadInLinearTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto withinAMinute = [](const std::string& text, const auto& check) {
    alarm(60);
    const auto result = SSMLProcessor::process(text);
    const bool right = check(result);
    std::fputs(right ? "read in time\n" : "read wrongly\n", stderr);
    _exit(right ? 0 : 1);
  };
  const std::string element = "<sub alias='x'>y</sub>";
  const std::string openTagThenSpaces = "<phoneme" + std::string(std::size_t{128} << 10, ' ');
  EXPECT_EXIT(withinAMinute(openTagThenSpaces + element,
                            [&](const auto& result) { return result.text == openTagThenSpaces + "x"; }),
              ::testing::ExitedWithCode(0), "read in time");
  std::string unclosed;
  while (unclosed.size() < (std::size_t{2} << 20)) unclosed += "<phoneme ";
  EXPECT_EXIT(withinAMinute(unclosed + element, [&](const auto& result) { return result.text == unclosed + "x"; }),
              ::testing::ExitedWithCode(0), "read in time");
  // 127,100 elements of 33 bytes: 4 MiB.
  constexpr std::int64_t kElements = 127100;
  std::string elements;
  for (std::int64_t i = 0; i < kElements; ++i) elements += "A <phoneme ph='p'>word</phoneme> ";
  EXPECT_EXIT(withinAMinute(elements,
                            [&](const auto& result) {
                              if (result.phoneticOverrides.size() != static_cast<std::size_t>(kElements)) return false;
                              for (std::int64_t i = 0; i < kElements; ++i) {
                                // "A word A word ...": element i is word 2i + 1.
                                if (result.phoneticOverrides[static_cast<std::size_t>(i)].wordIndex != 2 * i + 1)
                                  return false;
                              }
                              return true;
                            }),
              ::testing::ExitedWithCode(0), "read in time");
}

TEST(SSMLProcessor, EachElementKindIsFoundWhateverTheOthersMeet) {
  // A phoneme start tag that never closes, before a sub and a say-as that do.
  const std::string spaces(std::size_t{1} << 20, ' ');
  const auto result = SSMLProcessor::process(
      "<phoneme" + spaces + "x <sub alias='Doctor'>Dr.</sub> <say-as interpret-as='cardinal'>12</say-as>");
  EXPECT_EQ(result.text, "<phoneme" + spaces + "x Doctor twelve");

  // Bytes that are not UTF-8 cannot be read for elements: refused, never passed on.
  try {
    SSMLProcessor::process("<sub alias='a'>\xff</sub>");
    ADD_FAILURE() << "ill-formed UTF-8 was read";
  } catch (const corvane::TTSError& error) {
    EXPECT_EQ(error.kind(), corvane::TTSErrorKind::processingFailed);
    EXPECT_STREQ(error.what(), "Processing failed: SSML text is not valid UTF-8");
  }
  EXPECT_EQ(SSMLProcessor::process("no markup \xff").text, "no markup \xff");
}

TEST(SayAsInterpreter, CharactersKeepTheTextsOwnNormalizationForm) {
  using corvane::SayAsInterpreter::interpret;
  EXPECT_EQ(interpret("Ce\u0301", "characters", std::nullopt), "C e\u0301");
  EXPECT_EQ(interpret("C\u00e9", "spell-out", std::nullopt), "C \u00e9");
}

}  // namespace
