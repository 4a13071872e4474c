#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Tokenizer.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

std::filesystem::path writeFile(const std::filesystem::path& dir, const std::string& text) {
  auto path = dir / "vocab.json";
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(TokenizerTest, DecodesAndLooksUpPieces) {
  vesk::testing::TempDir dir;
  Tokenizer tokenizer(writeFile(dir.path(), R"({"0":"\u2581Hello","1":"\u2581world","2":"\u2581\u2581x","3":"\t",
      "4":"\n","12":"a","+12":"b","-1":"neg","abc":"skip"})"));
  EXPECT_EQ(tokenizer.decode({0, 1}), "Hello world");
  EXPECT_EQ(tokenizer.decode({1, 2}), "world  x");
  EXPECT_EQ(tokenizer.decode({0, 3}), "Hello");
  EXPECT_EQ(tokenizer.decode({0, 4}), "Hello\n");
  EXPECT_EQ(tokenizer.decode({}), "");
  EXPECT_EQ(tokenizer.decode({999}), "");
  EXPECT_EQ(tokenizer.piece(0), "\u2581Hello");
  EXPECT_EQ(tokenizer.rawToken(-1), "neg");
  EXPECT_FALSE(tokenizer.piece(7).has_value());
  EXPECT_TRUE(tokenizer.piece(12) == "a" || tokenizer.piece(12) == "b");
  EXPECT_EQ(tokenizer.vocabulary().size(), 7u);
  EXPECT_EQ(tokenizer.vocab().size(), 9u);
}

TEST(TokenizerTest, RejectsUnreadableOrMisshapenFiles) {
  vesk::testing::TempDir dir;
  EXPECT_THROW(Tokenizer(dir.path() / "missing.json"), std::filesystem::filesystem_error);
  EXPECT_THROW(Tokenizer(writeFile(dir.path(), "not json")), nlohmann::json::parse_error);
  EXPECT_THROW(Tokenizer(writeFile(dir.path(), R"(["a","b"])")), Tokenizer::FormatError);
  EXPECT_THROW(Tokenizer(writeFile(dir.path(), R"({"1":2})")), Tokenizer::FormatError);
}
