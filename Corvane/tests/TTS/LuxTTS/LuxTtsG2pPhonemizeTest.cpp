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
using Cases = std::vector<std::pair<std::string, std::string>>;

// Readings are tags that name the field they come from: "hM" is hello's default, "hF"
// its clause-final reading, "hS" its clause-initial one, "2P" two's reading before a pause.
LuxTtsG2p taggedG2p(const vesk::testing::TempDir& dir) {
  const std::string lexicon =
      "hello\thM\thF\t\t\t\thS\n"
      "world\twM\twF\n"
      "wait\twtM\twtF\n"
      "now\tnM\tnF\n"
      "example\teM\teF\n"
      "com\tcM\tcF\n"
      "hi\thiM\thiF\n"
      "there\tthM\tthF\n"
      "a\taM\taF\n"
      "b\tbM\tbF\n"
      "well\twlM\twlF\n"
      "known\tknM\tknF\n"
      "don't\tdM\tdF\n"
      "lot\tlM\tlF\n"
      "of\tʌv\tʌvF\tə\n"
      "fun\tfM\tfF\n"
      "to\ttM\ttF\n"
      "the\tðM\tðF\n"
      "one\t1M\t1F\n"
      "two\t2M\t2F\t\t\t2P\n"
      "and\tandM\tandF\n"
      "three\t3M\t3F\n"
      "it\tɪt\n"
      "mine\tmˈaɪn\n"
      "I\taɪ\n";
  const nlohmann::json aux = {
      {"phrases",
       {{"a lot", {{"mid", "ALOT"}}}, {"a lot of", {{"mid", "ALOTOF"}}}, {"hello world", {{"final", "HW"}}}}},
      {"homographs", {{"read", {{"verb", "rˈiːd"}, {"past", "rˈɛd"}, {"noun", "rˈiːdN"}}}}},
      {"flag_sets", {{"verbf", {"to"}}, {"nounf", {"the"}}, {"pause", {"and"}}}},
      {"letters", {{"a", "ˈeɪ"}, {"n", "ˈɛn"}, {"s", "ˈɛs"}}},
  };
  return luxtts_test::makeG2p(dir.path(), lexicon, aux);
}

TEST(LuxTtsG2pPhonemize, CutsTextIntoClausesAtPunctuation) {
  vesk::testing::TempDir dir;
  const LuxTtsG2p g2p = taggedG2p(dir);
  const Cases cases = {
      {"", ""},
      {" \n\t", ""},
      {"Hello, world.", "hF, wF."},
      {"Hello. World!", "hF.wF!"},
      {"Hello\u2014world", "hF; wF"},
      {"wait\u2026 now", "wtF nF"},
      {"example.com", "eM dˈɑːt cF"},
      {"Hi!there", "hiM ˈɛkskləmˌeɪʃən thF"},
      {"a,b", "aM bF"},
      {"a?b", "aFbF"},
      {"well-known", "wlMknF"},
      {"well - known", "wlM knF"},
      {"don't", "dF"},
      {"\"hello\" (world) [a]", "hM wM aF"},  // a break follows: not the initial reading
  };
  for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemizeNormalized(text), phonemes) << text;
  // The raw entry point normalizes first.
  EXPECT_EQ(g2p.phonemize("wait..."), "wtF");
}

TEST(LuxTtsG2pPhonemize, ReadsWordsInTheirContext) {
  vesk::testing::TempDir dir;
  const LuxTtsG2p g2p = taggedG2p(dir);
  const Cases cases = {
      {"hello there", "hS thF"},               // clause-initial reading
      {"a lot of fun", "ALOTOF fF"},           // the longest phrase wins
      {"a (lot of) fun", "aM lM ʌv fF"},       // a bracket inside blocks the phrase
      {"(a lot of) fun", "ALOTOF fF"},         // one before its first word does not
      {"hello world", "HW"},                   // a phrase with only a final reading, at the end
      {"hello world now", "hS wM nF"},         // ... is not used in mid-clause
      {"to read", "tM rˈiːd"},                 // homograph after a verb cue
      {"the read", "ðM rˈiːdN"},               // ... after a noun cue
      {"one two and three", "1M 2P andM 3F"},  // a pause after two words
      {"one and three", "1M andM 3F"},         // ... not after one
      {"of it", "ə ɪt"},                       // the weak form with nothing stressed after
      {"of mine", "ʌv mˈaɪn"},                 // ... but not before a stressed word
      {"NASA", "ˌɛnˌeɪˌɛsˈeɪ"},                // capitals spelled
      {"I", "aɪ"},                             // a single capital is a word
  };
  for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemizeNormalized(text), phonemes) << text;
}

// Readings that link to the next word: a following vowel, "ɹ", and the flag words that
// decide homographs.
TEST(LuxTtsG2pPhonemize, LinksReadingsToTheNextWord) {
  vesk::testing::TempDir dir;
  const std::string lexicon =
      "far\tfɑː\t\tfəː\tfɑːɹ\n"
      "at\tæt\t\tət\tæɾ\n"
      "sir\tsɜː\t\t\tsɜːV\t\t\tsɜːɹ\n"
      "red\tɹˈɛd\n"
      "it\tɪt\n"
      "had\thæd\n"
      "he\thiː\n"
      "to\ttə\n"
      "not\tnɑːt\n"
      "read\trˈiːdL\n"
      "of\tʌv\n"
      "course\tkˈɔːɹs\n"
      "well-being\twɛlbˈiːɪŋ\n";
  const nlohmann::json aux = {
      {"phrases", {{"of course", {{"start", "OC"}, {"flags", {"$atend"}}}}}},
      {"homographs", {{"read", {{"verb", "rˈiːd"}, {"past", "rˈɛd"}}}, {"reads", {{"verb", "rˈiːdz"}}}}},
      {"flag_sets", {{"verbf", {"to"}}, {"pastf", {"had"}}, {"verbsf", {"he"}}, {"verbextend", {"not"}}}},
      {"letters", nlohmann::json::object()},
  };
  const LuxTtsG2p g2p = luxtts_test::makeG2p(dir.path(), lexicon, aux);
  const Cases cases = {
      {"far it", "fəːɹ ɪt"},           // weak form keeps the linking "ɹ"
      {"at it", "əɾ ɪt"},              // ... or the flap
      {"far red", "fɑː ɹˈɛd"},         // a stressed word follows: no weak form
      {"sir red", "sɜːɹ ɹˈɛd"},        // before "ɹ"
      {"sir it", "sɜːV ɪt"},           // before a vowel
      {"had it read", "hæd ɪt rˈɛd"},  // a past cue holds for two words
      {"he reads", "hiː rˈiːdz"},      // a verb cue that needs an "s"
      {"he read", "hiː rˈiːdL"},
      {"to not read", "tə nɑːt rˈiːd"},  // "not" keeps the cue alive
      {"to it read", "tə ɪt rˈiːdL"},
      {"well-being", "wɛlbˈiːɪŋ"},  // a compound the lexicon has
      {"of course", "OC"},          // a clause-initial phrase only when it fills the clause
      {"of course it", "ʌv kˈɔːɹs ɪt"},
  };
  for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemizeNormalized(text), phonemes) << text;
}

}  // namespace
