#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "Corvane/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "Corvane/tests/support/NeuTtsStandIns.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Ids = std::vector<std::int64_t>;

class NeuTtsTokenizerTest : public ::testing::Test {
 protected:
  fs::path write(const json& root, const std::string& name = "tokenizer.json") {
    const fs::path file = dir.path() / name;
    std::ofstream(file) << root.dump();
    return file;
  }
  // A byte vocabulary (byte value = id) with `merges`, each merged symbol taking the next id.
  json byteModel(const json& merges) {
    json vocab = json::object();
    const auto chars = NeuTtsBpeTokenizer::bytesToUnicode();
    for (int byte = 0; byte < 256; ++byte) vocab[chars[byte]] = byte;
    return {{"vocab", vocab}, {"merges", merges}};
  }
  std::string failure(const json& root) {
    try {
      NeuTtsBpeTokenizer tokenizer(write(root));
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }

  vesk::testing::TempDir dir;
};

TEST_F(NeuTtsTokenizerTest, ByteTableFollowsTheGpt2Mapping) {
  const auto chars = NeuTtsBpeTokenizer::bytesToUnicode();
  EXPECT_EQ(chars[' '], "\u0120");
  EXPECT_EQ(chars[0], "\u0100");
  EXPECT_EQ(chars['A'], "A");
  EXPECT_EQ(chars[127], "\u0121");
  EXPECT_EQ(chars[173], "\u0143");
  EXPECT_EQ(chars[174], "\u00AE");
  EXPECT_EQ(NeuTtsBpeTokenizer::defaultSplitPattern().size(), 110u);
}

TEST_F(NeuTtsTokenizerTest, MalformedFilesAreRefusedWithTheirReason) {
  EXPECT_EQ(failure(json::array()), "Malformed tokenizer.json: root is not an object");
  EXPECT_EQ(failure({{"model", {{"merges", json::array()}}}}), "Malformed tokenizer.json: missing model.vocab");
  EXPECT_EQ(failure({{"model", "bpe"}}), "Malformed tokenizer.json: missing model.vocab");
  EXPECT_EQ(failure({{"model", {{"vocab", json::object()}}}}), "Malformed tokenizer.json: missing model.merges");
  EXPECT_EQ(failure({{"model", {{"vocab", json::object()}, {"merges", json::object()}}}}),
            "Malformed tokenizer.json: missing model.merges");
  // A pattern that does not compile and a file that is not JSON fail with their own errors.
  const json badPattern{{"model", byteModel(json::array())},
                        {"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}}}};
  EXPECT_NE(failure(badPattern).find("does not compile"), std::string::npos);
  std::ofstream(dir.path() / "broken.json") << "{\"model\": ";
  EXPECT_THROW(NeuTtsBpeTokenizer(dir.path() / "broken.json"), nlohmann::json::parse_error);
  EXPECT_THROW(NeuTtsBpeTokenizer(dir.path() / "absent.json"), std::runtime_error);
}

TEST_F(NeuTtsTokenizerTest, MergeRanksAreArrayPositionsAndOddEntriesAreSkipped) {
  const json merges = json::array({"a b", json::array({"c", "d"}), 7, "e f", json::array({"x"}), "a b"});
  json model = byteModel(merges);
  model["vocab"]["not an id"] = "seven";
  const json root{{"model", model},
                  {"added_tokens", json::array({{{"content", "<|speech_0|>"}, {"id", 400}},
                                                {{"content", "<|no id|>"}},
                                                "not an object",
                                                {{"content", "<|TEXT_PROMPT_END|>"}, {"id", 301}}})}};
  const NeuTtsBpeTokenizer tokenizer(write(root));
  EXPECT_EQ(tokenizer.mergeRank().at("c d"), 1);
  EXPECT_EQ(tokenizer.mergeRank().at("e f"), 3);  // the number took position 2
  EXPECT_EQ(tokenizer.mergeRank().at("a b"), 5);  // the later of two
  EXPECT_EQ(tokenizer.mergeRank().size(), 3u);
  EXPECT_FALSE(tokenizer.vocab().contains("not an id"));
  EXPECT_EQ(tokenizer.addedTokens(), (NeuTtsBpeTokenizer::IdMap{{"<|speech_0|>", 400}, {"<|TEXT_PROMPT_END|>", 301}}));

  const NeuTtsBpeTokenizer withoutAdded(write({{"model", byteModel(json::array())}}, "plain.json"));
  EXPECT_TRUE(withoutAdded.addedTokens().empty());
}

TEST_F(NeuTtsTokenizerTest, EncodesPiecesByTheDefaultPatternAndMergesByRank) {
  standin::writeNeuTtsTokenizer(dir.path() / "tokenizer.json");
  const NeuTtsBpeTokenizer tokenizer(dir.path() / "tokenizer.json");
  const std::int64_t space = 0x20 + 0;  // "Ġ" is byte 32's character, id 32
  EXPECT_EQ(tokenizer.encode(""), Ids{});
  // " hello" is one piece: the space stays unmerged in front of "hello" (259).
  EXPECT_EQ(tokenizer.encode(" hello"), (Ids{space, 259}));
  // "h e" (rank 0) outranks "Ġ t" (rank 4), so " the" ends as "Ġt" + "he" and never reaches "Ġthe".
  EXPECT_EQ(tokenizer.encode("hello the"), (Ids{259, 260, 256}));
  EXPECT_EQ(tokenizer.encode("don't"), (Ids{'d', 'o', 'n', '\'', 't'}));
  EXPECT_EQ(tokenizer.encode("DON'T"), (Ids{'D', 'O', 'N', '\'', 'T'}));
  EXPECT_EQ(tokenizer.encode("2024"), (Ids{'2', '0', '2', '4'}));
  // The special token's name is split and merged like any text.
  const Ids special = tokenizer.encode("<|speech_0|>");
  EXPECT_EQ(std::count(special.begin(), special.end(), standin::NeuTtsIds::speechBase), 0);
  EXPECT_EQ(special.front(), '<');
}

// A run of one character is a single piece, merged pair by pair. What a long run costs
// (n log n in its length) is measured by the NeuTTS benchmark.
TEST_F(NeuTtsTokenizerTest, MergesALongRunOfOneCharacter) {
  standin::writeNeuTtsRunTokenizer(dir.path() / "runs.json", 'a', 3);
  const NeuTtsBpeTokenizer tokenizer(dir.path() / "runs.json");
  EXPECT_EQ(tokenizer.longestTokenBytes(), 8u);
  const Ids ids = tokenizer.encode(std::string(10'003, 'a'));
  // Pairs merge leftmost first at each rank: 1,250 runs of eight, then "aa" and "a".
  ASSERT_EQ(ids.size(), 1'252u);
  EXPECT_EQ(std::count(ids.begin(), ids.end() - 2, 258), 1'250);
  EXPECT_EQ(ids[1'250], 256);
  EXPECT_EQ(ids[1'251], 'a');
}

TEST_F(NeuTtsTokenizerTest, SymbolsOutsideTheVocabularyAreDropped) {
  // Only "h", "i" and their merge are known.
  const auto chars = NeuTtsBpeTokenizer::bytesToUnicode();
  const json root{{"model", {{"vocab", {{"h", 1}, {"i", 2}, {"hi", 3}}}, {"merges", json::array({"h i"})}}}};
  const NeuTtsBpeTokenizer tokenizer(write(root));
  EXPECT_EQ(tokenizer.encode("hi ho, hi"), (Ids{3, 1, 3}));
}

TEST_F(NeuTtsTokenizerTest, SplitPatternComesFromTheFileWhenItNamesOne) {
  const json letters = {{"type", "Split"}, {"pattern", {{"Regex", "."}}}};
  const json merges = json::array({"Ġ h"});
  const auto encodeWith = [&](const json& preTokenizer) {
    json root{{"model", byteModel(merges)}};
    root["model"]["vocab"]["Ġh"] = 300;
    if (!preTokenizer.is_null()) root["pre_tokenizer"] = preTokenizer;
    return NeuTtsBpeTokenizer(write(root)).encode(" h");
  };
  // The default pattern keeps " h" whole, so the merge applies; "." splits every character.
  EXPECT_EQ(encodeWith(nullptr), Ids{300});
  EXPECT_EQ(encodeWith({{"type", "ByteLevel"}}), Ids{300});
  EXPECT_EQ(encodeWith(letters), (Ids{32, 'h'}));
  EXPECT_EQ(encodeWith({{"type", "Sequence"}, {"pretokenizers", json::array({{{"type", "ByteLevel"}}, letters})}}),
            (Ids{32, 'h'}));
  // A Split without a "Regex" string yields nothing.
  EXPECT_EQ(encodeWith({{"type", "Split"}, {"pattern", {{"String", "."}}}}), Ids{300});
}

// Strings with accents, emoji, contractions, digits and runs of white space, made from
// fragments by a fixed generator.
std::vector<std::string> referenceStrings() {
  const std::vector<std::string> fragments{
      "Hello",  " world",   "café",    " naïve", "Ærøskøbing", " déjà vu", "😀",     " 👩‍💻", "🇫🇷",   "I'm",
      " we'll", " THEY'RE", "'S",      " 2024",  "3.14",       "   ",      "\t",    "\n",           "\r\n", " \n  ",
      "über",   "東京",     " Привет", "!!",     "?!…",        " --",      "«oui»", " a\u00A0b",    "x²",   "ﬁne",
      "  end ", "¿Qué?",    "\u0301",  "$100",   " (ok)",      "the",      " the",  "hello",        "  ",   "Ω≈ç"};
  std::mt19937 generator(44);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1), length(1, 8);
  std::vector<std::string> strings(fragments);
  while (strings.size() < 300) {
    std::string text;
    for (std::size_t i = length(generator); i > 0; --i) text += fragments[pick(generator)];
    strings.push_back(text);
  }
  return strings;
}

TEST_F(NeuTtsTokenizerTest, AgreesWithAnIndependentByteLevelBpeOnAccentsEmojiAndWhitespace) {
  const std::vector<std::string> strings = referenceStrings();
  standin::runNeuTtsBpeReference(strings, dir.path(), 300);
  const NeuTtsBpeTokenizer tokenizer(dir.path() / "tokenizer.json");
  EXPECT_GT(tokenizer.mergeRank().size(), 250u);
  const json expected = json::parse(std::ifstream(dir.path() / "ids.json"));
  ASSERT_EQ(expected.size(), strings.size());
  for (std::size_t i = 0; i < strings.size(); ++i)
    EXPECT_EQ(tokenizer.encode(strings[i]), expected[i].get<Ids>()) << "string " << i << ": " << strings[i];
}

}  // namespace
}  // namespace corvane
