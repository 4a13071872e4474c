#include <gtest/gtest.h>

#include <stdexcept>

#include "Corvane/TTS/G2P/LexiconAssetCache.hpp"
#include "Corvane/TTS/VaroreDez/G2P/English/VaroreDezEnglishPhonemizer.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/tests/TTS/VaroreDez/VaroreDezTestSupport.hpp"
#include "tests/support/LogCapture.hpp"

namespace {

using corvane::VaroreDezEnglishPhonemizer;
using corvane::varoredeztest::failure;
using Lexicon = VaroreDezEnglishPhonemizer::Lexicon;
using Tokens = std::vector<std::string>;

Tokens letters(const std::string& word) {
  Tokens tokens;
  for (const char c : word) tokens.emplace_back(1, c);
  return tokens;
}

VaroreDezEnglishPhonemizer phonemizer(std::unordered_map<std::string, std::string> custom = {},
                                      std::unordered_set<std::string> punctuation = {",", ".", "'"}) {
  auto lower = std::make_shared<const Lexicon>(Lexicon{{"hello", letters("helo")},
                                                       {"world", letters("world")},
                                                       {"don't", letters("dont")},
                                                       {"us", letters("uz")},
                                                       {"ai", letters("ay")},
                                                       {"gone", {}}});
  auto exact = std::make_shared<const Lexicon>(Lexicon{
      {"U", {"j", "u"}}, {"S", {"e", "s"}}, {"A", {"e", "i"}}, {"I", {"a", "i"}}, {"N", {"e", "n"}}, {"US", {"q"}}});
  return VaroreDezEnglishPhonemizer(lower, exact, std::move(custom), std::move(punctuation));
}

// The word model of the tests: the key in brackets, nothing for keys starting with "z".
std::optional<Tokens> bracketed(const std::string& key) {
  if (key.starts_with("z")) return std::nullopt;
  return Tokens{"[" + key + "]"};
}

TEST(VaroreDezEnglishPhonemizer, ResolvesWordsInItsOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  hello, world.  ", "helo, world."},
      {"...hello", "... helo"},
      {"don\u2019t", "dont"},                // a smart apostrophe reads as "'"
      {"Dogs' toys", "[dogs]' [toys]"},      // a plural possessive: the apostrophe is its own mark
      {"'Tis 'hello", "['tis]' helo"},       // a known leading apostrophe stays in its word
      {"US us AI", "ju es uz ei ai"},        // letter names win over the lexicon's "US"
      {"NUS NASA", "en ju es en ei es ei"},  // acronyms of two to five capitals are spelled
      {"ABCDEF Nusa", "[abcdef] [nusa]"},    // six capitals, or one, make a word
      {"NXS", "[nxs]"},                      // a letter without a name: a word too
      {"hello-world", "helo world"},         // a hyphenated word by its parts
      {"hello-zed", "[hellozed]"},           // a part without a pronunciation: the whole key
      {"gone", "[gone]"},                    // an entry without tokens is no pronunciation
      {"zzz hello !", "helo"},               // words and marks without a pronunciation are dropped
  };
  const VaroreDezEnglishPhonemizer english = phonemizer();
  for (const auto& [text, phonemes] : cases) EXPECT_EQ(english.phonemize(text, bracketed), phonemes) << text;

  // Without "'" in the vocabulary the possessive's mark is dropped.
  EXPECT_EQ(phonemizer({}, {","}).phonemize("Dogs' toys", bracketed), "[dogs] [toys]");
  // The custom lexicon wins over everything and is used as it stands.
  EXPECT_EQ(phonemizer({{"US", "Y Z"}, {"hello", "hi"}}).phonemize("US Hello", bracketed), "Y Z hi");
}

TEST(VaroreDezEnglishPhonemizer, SplitsAndNormalizesWords) {
  EXPECT_EQ(VaroreDezEnglishPhonemizer::splitWords("it's 'em, dogs' x-ray!"),
            (Tokens{"it's", "'em", ",", "dogs", "'", "x-ray", "!"}));
  EXPECT_EQ(corvane::LexiconAssetCache::normalizeKey("Caf\u00E9-Ol\u00E9's #1"), "caf\u00E9ol\u00E9's1");
  EXPECT_EQ(VaroreDezEnglishPhonemizer::normalizeApostrophes("a\u2018b\u02BCc"), "a'b'c");
}

TEST(VaroreDezEnglishPhonemizer, RefusesTextWithoutPhonemesAndPassesOnWordModelFailures) {
  const VaroreDezEnglishPhonemizer english = phonemizer();
  EXPECT_EQ(failure([&] { english.phonemize(" \n ", bracketed); }), "VaroreDez input processing failed: (empty input)");
  EXPECT_EQ(failure([&] { english.phonemize("!!!", bracketed); }),
            "VaroreDez input processing failed: produced no phonemes for input '!!!'");
  vesk::testing::LogCapture log("VaroreDezEnglishPhonemizer");
  const auto broken = [](const std::string&) -> std::optional<Tokens> { throw std::runtime_error("model gone"); };
  EXPECT_EQ(failure([&] { english.phonemize("hello there", broken); }), "model gone");
  EXPECT_TRUE(log.contains("G2P failed on word 'there': model gone"));
  english.phonemize("zap hello", bracketed);
  EXPECT_TRUE(log.contains("G2P returned nil for word 'zap' \u2014 skipping"));
}

}  // namespace
