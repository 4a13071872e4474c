/*
 * Writes small tokenizer.json files into temporary folders, loads them and compares the resulting
 * ids or error texts with values worked out by hand. Encoding is checked through CtcTokenizer;
 * loading failures are checked through both BpeTokenizer and CtcTokenizer, which word the same
 * failure differently. The vocabularies are tiny, so an expected id can be traced to one merge,
 * one lookup or one fallback. Each test has its own temporary folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Corvane/tests/support/CtcStandIns.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is flushed and closed at the end of that statement,
// before a caller loads it. Returning the folder lets the call stand directly as the argument of a
// load.
fs::path writeTokenizer(const fs::path& folder, const std::string& json) {
  fs::create_directories(folder);
  std::ofstream(folder / "tokenizer.json") << json;
  return folder;
}

// Turns the outcome into a string: the exception's text, or "loaded" when nothing was thrown. A
// broken file that loads after all then shows up as an ordinary mismatch with the expected
// message.
std::string loadFailure(const fs::path& folder) {
  try {
    BpeTokenizer::load(folder);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "loaded";
}

}  // namespace

TEST(TokenizerTest, MergesLowestRankFirstLeftmostWithoutOverlap) {
  vesk::testing::TempDir dir;
  // ids: ▁ 0, a 1, b 2, c 3, ab 4, abc 5, aa 6, <unk> 7
  const auto folder = writeTokenizer(
      dir / "t", standin::tokenizerJson({"\u2581", "a", "b", "c", "ab", "abc", "aa", "<unk>"}, {"a b", "ab c", "a a"}));
  const auto tokenizer = CtcTokenizer::load(folder);
  // "a b" has the lowest rank and gives ab + c, then "ab c" gives abc, id 5.
  EXPECT_EQ(tokenizer->encodeWithoutBoundary("abc"), (std::vector<int>{5}));
  EXPECT_EQ(tokenizer->encode("abc"), (std::vector<int>{0, 5}));  // no rule joins the marker to "a"
  // Both pairs in "aaa" match the rule "a a". The left one is merged and uses up the middle
  // letter, so aa (6) and a lone a (1) remain.
  EXPECT_EQ(tokenizer->encodeWithoutBoundary("aaa"), (std::vector<int>{6, 1}));
  // Capitals and spaces: the lower-cased words joined by the marker, one marker in front.
  EXPECT_EQ(tokenizer->encode("AB C"), (std::vector<int>{0, 4, 0, 3}));
  // The leading space becomes a marker of its own, after the one put in front.
  EXPECT_EQ(tokenizer->encode(" c"), (std::vector<int>{0, 0, 3}));
  // Compatibility characters are folded (NFKC): the ligature ﬀ is two letters.
  EXPECT_EQ(tokenizer->encodeWithoutBoundary("\uFB00"), tokenizer->encodeWithoutBoundary("ff"));
  EXPECT_EQ(tokenizer->encodeWithoutBoundary("z"), (std::vector<int>{7}));  // unknown → <unk>
  EXPECT_EQ(tokenizer->encode(""), (std::vector<int>{0}));
  EXPECT_TRUE(tokenizer->encodeWithoutBoundary("").empty());
  // With and without the marker in front: {0, 5} and {5}.
  EXPECT_EQ(tokenizer->encodeVariants("abc").size(), 2u);
}

TEST(TokenizerTest, UnknownSymbolsAndAddedTokens) {
  vesk::testing::TempDir dir;
  // Without "<unk>" anywhere an unknown symbol is 0; added tokens are looked up first.
  auto json = nlohmann::json::parse(standin::tokenizerJson({"x", "y"}));
  // "y" is listed twice and the later id, 8, wins over 9 and over the vocabulary's own entry. The
  // entry for "q" has no id and must not make loading fail.
  json["added_tokens"] = {{{"id", 9}, {"content", "y"}}, {{"id", 8}, {"content", "y"}}, {{"content", "q"}}};
  const auto tokenizer = CtcTokenizer::load(writeTokenizer(dir / "t", json.dump()));
  EXPECT_EQ(tokenizer->encodeWithoutBoundary("xyz"), (std::vector<int>{0, 8, 0}));
  EXPECT_EQ(tokenizer->encode(""), (std::vector<int>{0}));
  // With the marker absent and "<unk>" only among the added tokens.
  json["added_tokens"] = {{{"id", 5}, {"content", "<unk>"}}};
  const auto withUnknown = CtcTokenizer::load(writeTokenizer(dir / "u", json.dump()));
  // The marker itself is an unknown symbol here, so even empty text yields the id of "<unk>".
  EXPECT_EQ(withUnknown->encode(""), (std::vector<int>{5}));
  EXPECT_EQ(withUnknown->encodeVariants("x"), (std::vector<std::vector<int>>{{5, 0}, {0}}));
  EXPECT_EQ(withUnknown->encodeVariants("\u2581x").size(), 2u);
}

TEST(TokenizerTest, LoadFailures) {
  vesk::testing::TempDir dir;
  const auto model = [](nlohmann::json fields) { return nlohmann::json{{"model", std::move(fields)}}.dump(); };
  struct Case {
    std::string json;
    std::string message;
  };
  // The fields are checked in the order model, type, vocab, merges, and the first problem is the
  // one reported: the WordPiece case lacks a vocab too, yet its type is named. A field of the
  // wrong shape counts as missing, such as a vocab whose id is the string "one" or merges that are
  // not a list of strings.
  const std::vector<Case> cases{
      {"[1, 2]", "Invalid JSON: Root is not a dictionary"},
      {"{}", "Missing required field: model"},
      {model({{"vocab", nlohmann::json::object()}}), "Missing required field: model.type"},
      {model({{"type", "WordPiece"}}), "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
      {model({{"type", "BPE"}, {"merges", nlohmann::json::array()}}), "Missing required field: model.vocab"},
      {model({{"type", "BPE"}, {"vocab", {{"a", "one"}}}, {"merges", nlohmann::json::array()}}),
       "Missing required field: model.vocab"},
      {model({{"type", "BPE"}, {"vocab", {{"a", 0}}}, {"merges", {{"a", "b"}}}}),
       "Missing required field: model.merges"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto folder = writeTokenizer(dir / std::to_string(i), cases[i].json);
    EXPECT_EQ(loadFailure(folder), cases[i].message) << cases[i].json;
  }
  EXPECT_EQ(loadFailure(dir / "none"), "tokenizer.json not found at " + (dir / "none" / "tokenizer.json").string());
  // Not JSON at all: the reader's own error passes through.
  writeTokenizer(dir / "garbage", "{not json");
  EXPECT_NE(loadFailure(dir / "garbage").find("parse error"), std::string::npos);

  try {
    CtcTokenizer::load(dir / "none");
    FAIL();
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
    // This message names the folder, whereas BpeTokenizer's names the file inside it.
    EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + (dir / "none").string());
  }
  try {
    // Folder "0" was written by the loop above from the first case, the JSON array.
    CtcTokenizer::load(dir / "0");
    FAIL();
  } catch (const CtcTokenizer::Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Failed to initialize HuggingFace tokenizer: Invalid JSON: Root is not a dictionary");
  }
}

TEST(TokenizerTest, MergeRulesSplitAtTheFirstSpaceAfterTheLeftPart) {
  vesk::testing::TempDir dir;
  // "  a b" is (a, b); "a  b" is (a, " b"); "ab" and "a " have no right part and are skipped.
  const auto tokenizer = CtcTokenizer::load(
      writeTokenizer(dir / "t", standin::tokenizerJson({"a", "b", "ab", "\u2581"}, {"ab", "a ", "  a b"})));
  // Id 2 can come about only through the third rule, so the two rules before it must be skipped
  // without stopping the load.
  EXPECT_EQ(tokenizer->encodeWithoutBoundary("ab"), (std::vector<int>{2}));
}
