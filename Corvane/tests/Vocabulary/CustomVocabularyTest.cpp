/*
 * Checks how custom vocabulary files become `CustomVocabularyContext` objects, from the line-based
 * form and from JSON, and how terms are sanitized on the way. Each test writes a small file into
 * the fixture's `dir`, loads it, and compares terms, defaults and logged warnings. The last test
 * goes further and runs the load that also fetches the CTC models and tokenizes the terms, which
 * needs the local hub to be serving first.
 */
#include <gmock/gmock.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Corvane/tests/Vocabulary/VocabularyTestSupport.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using corvane::testing::VocabularyTest;

namespace {

// Returns the path so the call can sit inside a load expression. Binary mode keeps the `\r\n` and
// other separators exactly as given; the parent folder must already exist.
fs::path write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

using Warnings = std::vector<std::string>;
using vesk::testing::logged;

}  // namespace

TEST_F(VocabularyTest, SimpleFormatLines) {
  // LF, CRLF, U+2028 and U+0085 each end a line here. The comments, the empty line and the line
  // with aliases but no term yield nothing, which leaves Corvane, Vesk, Kubernetes and "a".
  const auto vocabulary = CustomVocabularyContext::loadFromSimpleFormat(
      write(dir / "terms.txt",
            "# my terms\n\n  Corvane : corvain , corvan,\r\n:only aliases\r\nVesk:\n\t# indented comment\u2028"
            "Kubernetes\u0085a:b:c\n"));
  ASSERT_EQ(vocabulary.terms.size(), 4u);
  EXPECT_EQ(vocabulary.terms[0].text, "Corvane");
  // Aliases are trimmed, and the trailing comma adds no empty one.
  EXPECT_EQ(vocabulary.terms[0].aliases, (std::vector<std::string>{"corvain", "corvan"}));
  EXPECT_EQ(vocabulary.terms[0].weight, 10.0f);
  EXPECT_EQ(vocabulary.terms[1].text, "Vesk");
  EXPECT_EQ(vocabulary.terms[1].aliases, std::nullopt);  // no aliases, not an empty list
  EXPECT_EQ(vocabulary.terms[2].text, "Kubernetes");
  // Only the first colon separates term from aliases, so the second stays inside the alias.
  EXPECT_EQ(vocabulary.terms[3].aliases, (std::vector<std::string>{"b:c"}));
  EXPECT_EQ(vocabulary.minSimilarity, 0.52f);
  EXPECT_EQ(vocabulary.minTermLength, 3);
  // The byte 0xE9 opens a multi-byte UTF-8 sequence, but a newline follows instead of a
  // continuation byte, so the text is rejected.
  EXPECT_THAT([&] { CustomVocabularyContext::loadFromSimpleFormat(write(dir / "latin1.txt", "caf\xe9\n")); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("isn't valid UTF-8 text")));
  EXPECT_THAT([&] { CustomVocabularyContext::loadFromSimpleFormat(dir / "missing.txt"); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("does not exist")));
}

TEST_F(VocabularyTest, JsonDocuments) {
  const auto vocabulary = CustomVocabularyContext::load(write(dir / "terms.json", R"({
    "terms": [
      {"text": "Corvane", "aliases": ["corvain", "\t"], "minSimilarity": 1.7, "ctcTokenIds": [1, 2]},
      {"text": "Vesk", "weight": 2.5, "minSimilarity": -0.2},
      {"text": "\t\n"},
      {"text": "Bad\tTab"}
    ],
    "minTermLength": 4,
    "unknown": true
  })"));
  // Four terms go in and three come out: the one holding only a tab and a newline is empty once
  // sanitized and is dropped, not treated as an error.
  ASSERT_EQ(vocabulary.terms.size(), 3u);
  // Similarities are clamped to the range 0 to 1: 1.7 becomes 1.0 here, and -0.2 becomes 0.0 on
  // the next term.
  EXPECT_EQ(vocabulary.terms[0].minSimilarity, 1.0f);
  EXPECT_EQ(vocabulary.terms[0].aliases, (std::vector<std::string>{"corvain"}));
  EXPECT_EQ(vocabulary.terms[0].ctcTokenIds, (std::vector<int>{1, 2}));
  EXPECT_EQ(vocabulary.terms[1].minSimilarity, 0.0f);
  EXPECT_EQ(vocabulary.terms[1].weight, 2.5f);
  // The tab is deleted without a space in its place, so the two words join, and the lowercase form
  // follows the sanitized text.
  EXPECT_EQ(vocabulary.terms[2].text, "BadTab");
  EXPECT_EQ(vocabulary.terms[2].textLowercased, "badtab");
  EXPECT_EQ(vocabulary.minTermLength, 4);
  EXPECT_EQ(vocabulary.alpha, 0.5f);
  EXPECT_EQ(vocabulary.minCtcScore, -12.0f);
  EXPECT_EQ(vocabulary.minCombinedConfidence, 0.54f);
  EXPECT_TRUE(logged("CustomVocabulary", "Term '\t\n' is empty after sanitization, skipping"));
  EXPECT_TRUE(logged("CustomVocabulary", "Term 'Bad\tTab': contains control characters"));

  // In turn: no "terms", a term without text, text of the wrong type, a fractional token id, and
  // truncated JSON. They share the library's exception base, which callers can catch once.
  for (const char* bad : {R"({"alpha": 1})", R"({"terms": [{"weight": 1}]})", R"({"terms": [{"text": 5}]})",
                          R"({"terms": [{"text": "x", "tokenIds": [1.5]}]})", "{"}) {
    EXPECT_THROW(CustomVocabularyContext::load(write(dir / "bad.json", bad)), nlohmann::json::exception) << bad;
  }
  // A document nested past the limit for outside JSON is refused, not walked.
  EXPECT_THAT(
      [&] {
        // The brackets balance, so it is the depth that gets this refused and not broken syntax.
        CustomVocabularyContext::load(
            write(dir / "deep.json", "{\"terms\": " + std::string(5000, '[') + std::string(5000, ']') + "}"));
      },
      ::testing::ThrowsMessage<nlohmann::json::parse_error>(::testing::HasSubstr("nested deeper")));

  // The document form writes only what is present.
  CustomVocabularyConfig config;
  config.terms.emplace_back("Vesk", std::nullopt, std::vector<std::string>{"vesc"});
  config.minTermLength = 2;
  // Unset fields, such as the weight, are left out rather than written as null. Keys come out
  // alphabetically because the library's default object type is a sorted map.
  EXPECT_EQ(nlohmann::json(config).dump(), R"({"minTermLength":2,"terms":[{"aliases":["vesc"],"text":"Vesk"}]})");
}

TEST_F(VocabularyTest, TheFirstNonBlankByteChoosesTheForm) {
  // The weight tells the two forms apart: JSON leaves an unstated weight unset, while the line
  // form fills in 10.0.
  EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write(dir / "a", "  \n\t{\"terms\": [{\"text\": \"Vesk\"}]}"))
                .terms[0]
                .weight,
            std::nullopt);
  EXPECT_EQ(CustomVocabularyContext::loadVocabularyFile(write(dir / "b", "Vesk")).terms[0].weight, 10.0f);
  EXPECT_TRUE(CustomVocabularyContext::loadVocabularyFile(write(dir / "c", " \n")).terms.empty());
}

TEST_F(VocabularyTest, SanitizingTerms) {
  struct Case {
    std::string text;
    std::string sanitized;
    Warnings warnings;
  };
  // Hyphens and apostrophes alone raise no warning, as "rock-'n'-roll" shows, so the digits of
  // "R2-D2" cause both of its warnings. Two removed characters still give a single control
  // character warning, and the other warnings leave the text unchanged. Order matters, since whole
  // vectors are compared.
  const std::vector<Case> cases{
      {"Tab\there", "Tabhere", {"contains control characters"}},
      {"Caf\u00E9", "Caf\u00E9", {"contains diacritics - consider adding ASCII alias"}},
      {"R2-D2", "R2-D2", {"contains numbers", "contains unusual characters"}},
      {"rock-'n'-roll", "rock-'n'-roll", {}},
      {"zero\u200Bwidth space", "zerowidth space", {"contains control characters"}},
      {"line\u2028break\u0001", "linebreak", {"contains control characters"}},
      {"C++", "C++", {"contains unusual characters"}},
  };
  for (const Case& c : cases) {
    const auto result = CustomVocabularyContext::sanitizeVocabularyTerm(c.text);
    EXPECT_EQ(result.sanitized, c.sanitized) << c.text;
    EXPECT_EQ(result.warnings, c.warnings) << c.text;
  }
  // NaN fails every ordering comparison, so an ordinary clamp would pass it through; the
  // constructor has to turn it into 0.
  EXPECT_EQ(CustomVocabularyTerm("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::numeric_limits<float>::quiet_NaN())
                .minSimilarity,
            0.0f);
}

TEST_F(VocabularyTest, LoadingWithCtcTokensReplacesTheFileIds) {
  vesk::testing::LocalHub hub;
  serveCtcStandIns(hub);
  // The ids 9 and 7, 7 are there to be discarded, so a loader that kept them would fail the checks
  // below.
  const auto path = write(dir / "terms.json", R"({"terms": [
      {"text": "Zorb", "tokenIds": [9], "ctcTokenIds": [7, 7], "aliases": ["zorp"], "minSimilarity": 0.7}]})");
  const auto loaded = CustomVocabularyContext::loadWithCtcTokens(path.string(), CtcModelVariant::ctc110m);
  ASSERT_EQ(loaded.vocab.terms.size(), 1u);
  const CustomVocabularyTerm& term = loaded.vocab.terms[0];
  // "Zorb" is tokenized in lowercase, hence the ids of "zorb".
  EXPECT_EQ(term.ctcTokenIds, standin::characterIds("zorb"));
  EXPECT_EQ(term.tokenIds, std::nullopt);
  EXPECT_EQ(term.aliases, (std::vector<std::string>{"zorp"}));
  EXPECT_EQ(term.minSimilarity, 0.7f);
  EXPECT_EQ(loaded.models.vocabulary.size(), standin::characterPieces().size());
}
