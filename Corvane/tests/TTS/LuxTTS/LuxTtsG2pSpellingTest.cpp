#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::LuxTtsG2p;
using Parts = std::vector<std::string>;

// Letter names as an English dictionary writes them; "w" is left out on purpose.
LuxTtsG2p spellingG2p(const vesk::testing::TempDir& dir) {
  const nlohmann::json aux = {
      {"phrases", nlohmann::json::object()},
      {"homographs", nlohmann::json::object()},
      {"flag_sets", nlohmann::json::object()},
      {"letters",
       {{"a", "ˈeɪ"},
        {"b", "bˈiː"},
        {"c", "sˈiː"},
        {"i", "ˈaɪ"},
        {"m", "ˈɛm"},
        {"n", "ˈɛn"},
        {"s", "ˈɛs"},
        {"x", "ˈɛks"},
        {"z", "zˈiː"},
        {"h", "ˈeɪtʃ"},
        {"l", "ˈɛl"},
        {"q", "kj"}}},
  };
  return luxtts_test::makeG2p(dir.path(), "cat\tkˈæt\ndog\tdˈɔɡ\nbus\tbˈʌs\nphone\tfˈoʊn\nparser\tpˈɑːɹsɚ\n", aux);
}

TEST(LuxTtsG2pSpelling, ReadsWordsMissingFromTheLexicon) {
  vesk::testing::TempDir dir;
  const LuxTtsG2p g2p = spellingG2p(dir);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cats", "kˈæts"},  // a voiceless ending takes "s"
      {"cat's", "kˈæts"},
      {"Cat\u2019s", "kˈæts"},
      {"dogs", "dˈɔɡz"},          // a voiced ending takes "z"
      {"dogs'", "dˈɔɡz"},         // "s'" goes as a whole
      {"buses", "bˌiːˌˌɛsˌˈɛs"},  // only "s" is stripped: "buse" is missing, so it is spelled
      {"bus's", "bˈʌsɪz"},        // a sibilant takes "ɪz"
      {"NASA", "ˌɛnˌeɪˌɛsˈeɪ"},   // all capitals are spelled
      {"iPhone", "ˈaɪ fˈoʊn"},    // a one-letter part reads its letter name
      {"XMLParser", "ˌɛksˌɛmˈɛl pˈɑːɹsɚ"},
      {"abc", "ˌeɪbˌiːsˈiː"},  // one lower-case part is spelled
      {"w", "ˈ"},              // a letter without a name gives its mark alone
  };
  for (const auto& [word, reading] : cases) EXPECT_EQ(g2p.oovPron(word), reading) << word;
}

TEST(LuxTtsG2pSpelling, SpellsLettersWithStress) {
  vesk::testing::TempDir dir;
  const LuxTtsG2p g2p = spellingG2p(dir);
  EXPECT_EQ(g2p.spellLetters("AB-C"), "ˌeɪbˌiːsˈiː");
  EXPECT_EQ(g2p.spellLetters("123"), "");
  EXPECT_EQ(LuxTtsG2p::letterNameWithStress("kj", "ˌ"), "ˌkj");  // no vowel: the mark in front
  EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ˈeɪtʃ", "ˌ"), "ˌeɪtʃ");
  EXPECT_EQ(LuxTtsG2p::suffixS(""), "");
  EXPECT_EQ(LuxTtsG2p::suffixS("bˈʌʒ"), "bˈʌʒɪz");
  EXPECT_EQ(LuxTtsG2p::suffixS("kˈæθ"), "kˈæθs");
  EXPECT_EQ(LuxTtsG2p::suffixS("bˈiː"), "bˈiːz");
}

TEST(LuxTtsG2pSpelling, SplitsMixedCaseWords) {
  const std::vector<std::pair<std::string, Parts>> cases = {
      {"iPhone", {"i", "Phone"}},
      {"XMLParser", {"XML", "Parser"}},
      {"abcDEF", {"abc", "DEF"}},
      {"O'Neil", {"O'", "Neil"}},
      {"abc123def", {"abc", "1", "2", "3def"}},
      {"Hello", {"Hello"}},
      {"\u00C9cole", {"\u00C9cole"}},
      {"", {}},
  };
  for (const auto& [word, parts] : cases) EXPECT_EQ(LuxTtsG2p::camelParts(word), parts) << word;
}

}  // namespace
