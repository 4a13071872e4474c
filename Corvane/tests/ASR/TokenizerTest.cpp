/*
 * Checks that a JSON vocabulary is loaded, looked up and decoded as expected, and that each kind
 * of bad file fails with its own error. The tests write real files into a temporary folder under
 * the fixed name vocab.json, so that one file serves both the tokenizer, which takes its path, and
 * the model folder bundle, which takes the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "Corvane/ASR/Shared/ModelFolderBundle.hpp"
#include "Corvane/ASR/Tokenizer.hpp"
#include "tests/support/Failure.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

std::filesystem::path writeFile(const std::filesystem::path& dir, const std::string& text) {
  auto path = dir / "vocab.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a reader opens it. A further call overwrites the earlier text.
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
  // A trailing tab is trimmed, while the trailing newline below is kept.
  EXPECT_EQ(tokenizer.decode({0, 3}), "Hello");
  EXPECT_EQ(tokenizer.decode({0, 4}), "Hello\n");
  EXPECT_EQ(tokenizer.decode({}), "");
  EXPECT_EQ(tokenizer.decode({999}), "");
  EXPECT_EQ(tokenizer.piece(0), "\u2581Hello");
  EXPECT_EQ(tokenizer.rawToken(-1), "neg");
  EXPECT_FALSE(tokenizer.piece(7).has_value());
  // The keys 12 and +12 parse to the same id, and which of the two wins is left open.
  EXPECT_TRUE(tokenizer.piece(12) == "a" || tokenizer.piece(12) == "b");
  // Of the nine raw keys, abc is no number and 12 and +12 share an id, which leaves seven.
  EXPECT_EQ(tokenizer.vocabulary().size(), 7u);
  EXPECT_EQ(tokenizer.vocab().size(), 9u);
}

TEST(TokenizerTest, RejectsUnreadableOrMisshapenFiles) {
  vesk::testing::TempDir dir;
  EXPECT_THROW(Tokenizer(dir.path() / "missing.json"), std::runtime_error);
  EXPECT_THROW(Tokenizer(writeFile(dir.path(), "not json")), nlohmann::json::parse_error);
  EXPECT_THROW(Tokenizer(writeFile(dir.path(), R"(["a","b"])")), Tokenizer::FormatError);
  EXPECT_THROW(Tokenizer(writeFile(dir.path(), R"({"1":2})")), Tokenizer::FormatError);
}

// A vocabulary is a regular file of tens of megabytes at most: a FIFO in its place once
// blocked the load for good, and a sparse file of gigabytes was read whole.
TEST(TokenizerTest, VocabularyReadersRefuseFifosAndHugeFilesNamingThem) {
  namespace fs = std::filesystem;
  vesk::testing::TempDir dir;
  const fs::path file = dir.path() / "vocab.json";
  const std::vector<std::pair<std::string, std::function<void()>>> readers = {
      {"Tokenizer", [&] { Tokenizer{file}; }},
      {"ModelFolderBundle::loadVocabulary", [&] { ModelFolderBundle::loadVocabulary(dir.path()); }},
  };
  for (const auto& [name, read] : readers) {
    fs::remove(file);
    // mkfifo fails on a path that exists, so the file left by the previous reader has to be
    // removed first.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    {
      const vesk::testing::FifoRelease release(file, vesk::testing::patience);
      EXPECT_EQ(vesk::testing::failure(read), "The file \"" + file.string() + "\" is a FIFO, not a regular file.")
          << name;
      EXPECT_FALSE(release.released()) << name;
    }
    fs::remove(file);
    std::ofstream(file).close();
    // 4 << 30 is 4,294,967,296 bytes, reported in decimal units as 4.29 GB. resize_file needs an
    // existing file, hence the empty one created before.
    fs::resize_file(file, std::uint64_t{4} << 30);
    EXPECT_EQ(vesk::testing::failure(read),
              "The file \"" + file.string() + "\" holds 4.29 GB, more than the 33.6 MB allowed.")
        << name;
  }
}
