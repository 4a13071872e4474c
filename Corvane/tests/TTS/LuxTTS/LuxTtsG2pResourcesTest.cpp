/*
 * Checks how LuxTtsG2p loads a deflated lexicon and a JSON file of phrases, homographs, flag sets
 * and letter names, and which errors it raises when either is broken. The fixture keeps both files
 * in a temporary directory: converter() builds a G2P from a plain lexicon text, while failure()
 * writes raw bytes and returns the message of the LuxTtsError. What was loaded is read back
 * through the accessors and lookup(). The last two tests need no files, as they call the static
 * fromBundle() and flagBase().
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::LuxTtsError;
using corvane::LuxTtsG2p;

using luxtts_test::deflated;
using luxtts_test::write;

// Besides ordinary entries this holds a number where a reading belongs, a word in both "allcaps"
// and "abbrev", and pause words split over "pause" and "brk". RefusesBrokenResources copies it and
// breaks one spot per copy.
nlohmann::json auxJson() {
  return {
      {"phrases",
       {{"a lot", {{"mid", "ɐ lˈɑːt"}, {"flags", {"$atend", "other"}}}},
        {"a lot of", {{"mid", "ɐ lˈɑːɾəv"}, {"r", "ɐ lˈɑːɾəvɹ"}, {"final", 3}}},
        {"of course", {{"start", "əv kˈɔːɹs"}}}}},
      {"homographs", {{"read", {{"past", "ɹˈɛd"}, {"verb", "ɹˈiːd"}}}}},
      {"flag_sets",
       {{"verbf", {"to"}},
        {"nounf", {"the"}},
        {"pause", {"and"}},
        {"brk", {"but"}},
        {"allcaps", {"nasa", "usa"}},
        {"abbrev", {"usa"}},
        {"unused", {"x"}}}},
      {"letters", {{"a", "ˈeɪ"}, {"b", "bˈiː"}}},
  };
}

class LuxTtsG2pResources : public ::testing::Test {
 protected:
  LuxTtsG2p converter(const std::string& lexicon, const nlohmann::json& aux = auxJson()) {
    return luxtts_test::makeG2p(dir.path(), lexicon, aux);
  }
  // Writes the bytes as given, so the caller deflates the lexicon itself unless the compression is
  // what it breaks. Only LuxTtsError is caught; another exception leaves the function and fails
  // the calling test.
  std::string failure(const std::string& lexiconBytes, const std::string& auxText) {
    write(dir / "lexicon.tsv.zz", lexiconBytes);
    write(dir / "aux.json", auxText);
    try {
      LuxTtsG2p(dir / "lexicon.tsv.zz", dir / "aux.json");
    } catch (const LuxTtsError& error) {
      return error.what();
    }
    return "no error";
  }
  vesk::testing::TempDir dir;
};

// The tab-separated columns after the word fill mid, final, unstr, vowel, pause, start and rvar in
// that order. An empty or missing column leaves its field unset, and one past rvar is ignored.
TEST_F(LuxTtsG2pResources, ReadsLexiconColumnsAndLooksWordsUp) {
  const LuxTtsG2p g2p = converter(
      "hello\thəlˈoʊ\n"
      "the\tðə\t\tðə\tði\n"
      "\n"
      "no tab here\n"
      "for\tfɔːɹ\tfˈɔːɹ\tfɚ\tfɔːɹ\tfˈɔːɹ\tfˈɔːɹ\tfɚɹ\textra\n"
      "don't\tdˈoʊnt\n"
      "Bill\tbˈɪl\n"
      "hello\thɛlˈoʊ\n");
  // Eight lines leave five entries: the blank one and the one without a tab are skipped, and the
  // second "hello" replaces the first.
  EXPECT_EQ(g2p.entries().size(), 5u);
  const LuxTtsG2p::Row* hello = g2p.lookup("Hello");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->mid, "hɛlˈoʊ");  // the later line wins
  EXPECT_FALSE(hello->final || hello->unstr || hello->vowel || hello->pause || hello->start || hello->rvar);
  const LuxTtsG2p::Row* the = g2p.lookup("the");
  ASSERT_NE(the, nullptr);
  EXPECT_FALSE(the->final);
  EXPECT_EQ(the->unstr, "ðə");
  EXPECT_EQ(the->vowel, "ði");
  EXPECT_FALSE(the->pause);
  const LuxTtsG2p::Row* four = g2p.lookup("for");
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->final, "fˈɔːɹ");
  EXPECT_EQ(four->start, "fˈɔːɹ");
  EXPECT_EQ(four->rvar, "fɚɹ");
  // A typographic apostrophe finds the entry written with a plain one.
  EXPECT_NE(g2p.lookup("don\u2019t"), nullptr);
  EXPECT_NE(g2p.lookup("Bill"), nullptr);
  EXPECT_EQ(g2p.lookup("bill"), nullptr);  // the exact key first, then only lower case
  EXPECT_EQ(g2p.lookup("no tab here"), nullptr);
}

TEST_F(LuxTtsG2pResources, ReadsPhrasesFlagSetsAndLetters) {
  const LuxTtsG2p g2p = converter("a\tɐ\n");
  // Counted in words: "a lot of" has three.
  EXPECT_EQ(g2p.maxPhraseLength(), 3);
  EXPECT_TRUE(g2p.phrases().at("a lot").atEndOnly);
  const LuxTtsG2p::PhraseEntry& aLotOf = g2p.phrases().at("a lot of");
  EXPECT_FALSE(aLotOf.atEndOnly);
  EXPECT_EQ(aLotOf.rvar, "ɐ lˈɑːɾəvɹ");
  EXPECT_FALSE(aLotOf.final);  // a member of another type counts as absent
  EXPECT_EQ(g2p.phrases().at("of course").start, "əv kˈɔːɹs");
  EXPECT_EQ(g2p.homographs().at("read").at("past"), "ɹˈɛd");
  EXPECT_TRUE(g2p.verbf().contains("to"));
  EXPECT_TRUE(g2p.nounf().contains("the"));
  EXPECT_TRUE(g2p.verbsf().empty());
  // The "pause" and "brk" sets are merged into one.
  EXPECT_EQ(g2p.pauseWords(), (LuxTtsG2p::WordSet{"and", "but"}));
  // "usa" is dropped because it is also listed under "abbrev".
  EXPECT_EQ(g2p.allcapsWords(), (LuxTtsG2p::WordSet{"nasa"}));
  EXPECT_EQ(g2p.letters().at("b"), "bˈiː");

  nlohmann::json noPhrases = auxJson();
  noPhrases["phrases"] = nlohmann::json::object();
  EXPECT_EQ(converter("a\tɐ\n", noPhrases).maxPhraseLength(), 1);
}

TEST_F(LuxTtsG2pResources, RefusesBrokenResources) {
  const std::string lexicon = deflated("a\tɐ\n");
  const std::string aux = auxJson().dump();
  nlohmann::json noLetters = auxJson();
  noLetters.erase("letters");
  nlohmann::json numberInHomographs = auxJson();
  // Unlike the number under a phrase's "final", which only counts as absent, a number among the
  // homographs or in a flag set refuses the whole file.
  numberInHomographs["homographs"]["read"]["noun"] = 1;
  nlohmann::json numberInFlagSet = auxJson();
  numberInFlagSet["flag_sets"]["verbf"].push_back(2);
  EXPECT_EQ(failure(lexicon, noLetters.dump()), "LuxTTS tokenizer failure: malformed G2P aux JSON");
  EXPECT_EQ(failure(lexicon, numberInHomographs.dump()), "LuxTTS tokenizer failure: malformed G2P aux JSON");
  EXPECT_EQ(failure(lexicon, numberInFlagSet.dump()), "LuxTTS tokenizer failure: malformed G2P aux JSON");
  EXPECT_EQ(failure(lexicon, "[1, 2]"), "LuxTTS tokenizer failure: malformed G2P aux JSON");
  // The byte FF cannot occur in UTF-8, so this stream inflates well and fails only in the check of
  // the text.
  EXPECT_EQ(failure(deflated("a\t\xFF\n"), aux), "LuxTTS tokenizer failure: lexicon is not UTF-8");
  EXPECT_TRUE(
      failure("plain text, not deflated", aux).starts_with("LuxTTS tokenizer failure: cannot decompress lexicon: "));
  EXPECT_EQ(failure(lexicon.substr(0, lexicon.size() - 2), aux),
            "LuxTTS tokenizer failure: cannot decompress lexicon: truncated stream");
  // Some 65 kB that would inflate past the lexicon's limit.
  EXPECT_EQ(failure(deflated(std::string((64 << 20) + 1, '\n')), aux),
            "LuxTTS tokenizer failure: cannot decompress lexicon: " + (dir / "lexicon.tsv.zz").string() +
                " inflates to more than the 67.1 MB allowed");
  // Errors of reading and of the JSON parser pass through as they are.
  write(dir / "lexicon.tsv.zz", lexicon);
  // Without the rewrite above, the oversized lexicon of the last failure() call would still lie
  // here, and its error could hide the parser's.
  write(dir / "aux.json", "{not json");
  EXPECT_THROW(LuxTtsG2p(dir / "lexicon.tsv.zz", dir / "aux.json"), nlohmann::json::parse_error);
  // The aux file still holds broken JSON. parse_error does not derive from std::runtime_error, so
  // this passes only if the missing lexicon is reported before the JSON is parsed.
  EXPECT_THROW(LuxTtsG2p(dir / "missing.zz", dir / "aux.json"), std::runtime_error);
}

TEST(LuxTtsG2p, MissingBundledResourcesAreReported) {
  // The test program has no resource bundle beside it.
  try {
    LuxTtsG2p::fromBundle();
    FAIL() << "no error";
  } catch (const LuxTtsError& error) {
    EXPECT_STREQ(error.what(), "LuxTTS tokenizer failure: bundled G2P resources missing");
  }
}

// Cutting "n't" is enough for "didn't", but would leave "wo", "ca" and "sha" of the irregular
// forms. Case and the kind of apostrophe make no difference, and a word without a contraction is
// only put in lower case.
TEST(LuxTtsG2p, FlagBaseReducesContractions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"won't", "will"}, {"can't", "can"},  {"Shan\u2019t", "shall"}, {"they'll", "will"}, {"we've", "have"},
      {"it's", "is"},    {"didn't", "did"}, {"ISN'T", "is"},          {"Walk", "walk"},
  };
  for (const auto& [word, base] : cases) EXPECT_EQ(LuxTtsG2p::flagBase(word), base) << word;
}

}  // namespace
