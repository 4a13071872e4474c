/*
 * Checks how LuxTtsTokenizer reads a token table and turns phonemes into ids. The fixture writes a
 * table to tokens.txt in a temporary directory and builds a tokenizer from it, so a later table
 * replaces an earlier one. Good tables are queried through the text and list overloads while the
 * log is captured; malformed ones go through a helper that turns the exception into a string to
 * compare.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsTokenizer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::LuxTtsError;
using corvane::LuxTtsTokenizer;
using Ids = std::vector<std::int64_t>;

class LuxTtsTokenizerTest : public ::testing::Test {
 protected:
  LuxTtsTokenizer tokenizer(const std::string& contents) {
    // The stream is a temporary that closes at the semicolon, so the contents are on disk before
    // the constructor reads them.
    std::ofstream(dir / "tokens.txt", std::ios::binary) << contents;
    return LuxTtsTokenizer(dir / "tokens.txt");
  }
  // Returns a fixed text when nothing is thrown, so a wrongly accepted table shows up as a
  // mismatch in the caller.
  std::string failure(const std::string& contents) {
    try {
      tokenizer(contents);
    } catch (const LuxTtsError& error) {
      EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
      return error.what();
    }
    return "no error";
  }
  vesk::testing::TempDir dir;
};

TEST_F(LuxTtsTokenizerTest, ReadsTheTableAndConvertsPhonemes) {
  // Blank lines, a final line feed, an empty token, a signed id and shared ids are fine.
  const LuxTtsTokenizer table = tokenizer("_\t0\n\nh\t+1\nə\t2\n\t7\nˈ\t-3\nɪ\t1\n\u00E9\t9\n\n");
  EXPECT_EQ(table.padId(), 0);
  // Blank lines add nothing, but the line that starts with a tab adds the empty token, which makes
  // seven.
  EXPECT_EQ(table.vocabSize(), 7u);
  EXPECT_EQ(table.tokenToId().at(""), 7);
  EXPECT_EQ(table.tokenToId().at("ˈ"), -3);
  vesk::testing::LogCapture log("LuxTtsTokenizer");
  EXPECT_EQ(table.tokenIds(std::string_view("hˈɪ_")), (Ids{1, -3, 1, 0}));
  // A decomposed letter is the same token as the precomposed one.
  EXPECT_EQ(table.tokenIds(std::vector<std::string>{"e\u0301"}), (Ids{9}));
  EXPECT_EQ(table.tokenIds(std::string_view("")), Ids{});
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(table.tokenIds(std::string_view("ʔhʔxʔ")), (Ids{1}));
  // ʔ is skipped three times but logged once, and x stands before it although ʔ was met first.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Skipped OOV phoneme tokens: x ʔ"});
  log.clear();
  // The list overload drops an unknown token without logging it.
  EXPECT_EQ(table.tokenIds(std::vector<std::string>{"_", "unknown", "h"}), (Ids{0, 1}));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(LuxTtsTokenizerTest, RefusesMalformedFiles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"_\t0\na 1\n", "malformed tokens.txt line: a 1"},
      {"_\t0\na\t\n", "malformed tokens.txt line: a\t"},
      {"_\t0\na\tone\n", "malformed tokens.txt line: a\tone"},
      {"_\t0\na\t1 \n", "malformed tokens.txt line: a\t1 "},
      {"_\t0\na\t1\tb\n", "malformed tokens.txt line: a\t1\tb"},
      {"_\t0\r\na\t1\r\n", "malformed tokens.txt line: _\t0\r"},
      {"_\t0\na\t99999999999999999999\n", "malformed tokens.txt line: a\t99999999999999999999"},
      {"_\t0\na\t1\na\t2\n", "duplicate token: a"},
      {"_\t0\n\u00E9\t1\ne\u0301\t2\n", "duplicate token: e\u0301"},
      {"a\t1\nb\t2\n", "tokens.txt has no pad token '_'"},
  };
  for (const auto& [contents, message] : cases) {
    EXPECT_EQ(failure(contents), "LuxTTS tokenizer failure: " + message) << contents;
  }
  const std::filesystem::path missing = dir / "none.txt";
  try {
    // Braces matter here: with parentheses this would declare a variable named missing and read no
    // file.
    LuxTtsTokenizer{missing};
    FAIL() << "no error";
  } catch (const LuxTtsError& error) {
    EXPECT_TRUE(
        std::string(error.what()).starts_with("LuxTTS tokenizer failure: cannot read " + missing.string() + ": "));
  }
}

}  // namespace
