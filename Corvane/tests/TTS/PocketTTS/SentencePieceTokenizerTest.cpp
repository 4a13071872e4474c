#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Corvane/TTS/PocketTTS/SentencePieceTokenizer.hpp"
#include "platform/system/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using SentencePieceProto::ParseErrorKind;

namespace {

// Protocol Buffers pieces for hand-made model files.
std::string varint(std::uint64_t value) {
  std::string bytes;
  do {
    const auto low = static_cast<char>(value & 0x7F);
    value >>= 7;
    bytes += static_cast<char>(low | (value ? 0x80 : 0));
  } while (value);
  return bytes;
}
std::string key(int number, int wireType) { return varint(static_cast<std::uint64_t>(number << 3 | wireType)); }
std::string delimited(int number, const std::string& payload) {
  return key(number, 2) + varint(payload.size()) + payload;
}
std::string fixed32(int number, std::uint32_t bits) {
  std::string bytes = key(number, 5);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(bits >> (8 * i) & 0xFF);
  return bytes;
}
std::string pieceEntry(const std::string& text, float score) {
  return delimited(1, delimited(1, text) + fixed32(2, std::bit_cast<std::uint32_t>(score)) + key(3, 0) + varint(1));
}
std::string modelOf(const std::vector<std::pair<std::string, float>>& pieces) {
  std::string model;
  for (const auto& [text, score] : pieces) model += pieceEntry(text, score);
  return model;
}

ParseErrorKind parseFailure(const std::string& bytes) {
  try {
    SentencePieceProto::parse(bytes);
  } catch (const SentencePieceProto::ParseError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "parsed";
  return {};
}

}  // namespace

TEST(SentencePieceProtoTest, ReadsTextAndScoreAndSkipsEverythingElse) {
  const std::string model =
      key(5, 0) + varint(300) +                                                  // a top-level number
      delimited(2, delimited(1, "trainer settings") + key(3, 0) + varint(7)) +   // a nested message
      pieceEntry("▁hello", -1.5f) + key(9, 1) + std::string(8, '\x01') +         // a fixed 64-bit field
      fixed32(7, 0) +                                                            // a fixed 32-bit field
      delimited(1, fixed32(2, std::bit_cast<std::uint32_t>(-2.0f))) +            // no text
      delimited(1, delimited(1, "a") + delimited(1, "b") + delimited(4, "?")) +  // no score; text twice
      delimited(1, "");                                                          // an empty entry
  const std::vector<SentencePieceProto::Piece> expected{{"▁hello", -1.5f}, {"", -2.0f}, {"b", 0.0f}, {"", 0.0f}};
  EXPECT_EQ(SentencePieceProto::parse(model), expected);
  EXPECT_TRUE(SentencePieceProto::parse("").empty());
  // Ten-byte integers carry bit 63 in the last byte.
  EXPECT_EQ(SentencePieceProto::parse(key(3, 0) + std::string(9, '\xFF') + '\x01').size(), 0u);
}

TEST(SentencePieceProtoTest, MalformedFilesFailWithTheirKind) {
  const std::string tenContinued = std::string(9, '\xFF') + '\x81';
  const std::vector<std::pair<std::string, ParseErrorKind>> cases{
      {key(1, 3), ParseErrorKind::invalidData},  // group start
      {key(1, 4), ParseErrorKind::invalidData},  // group end
      {key(2, 6), ParseErrorKind::invalidData},
      {pieceEntry("a", 0) + key(4, 7), ParseErrorKind::invalidData},
      {key(3, 0) + tenContinued + '\x01', ParseErrorKind::invalidData},  // eleven bytes
      {key(1, 2) + varint(10) + "short", ParseErrorKind::unexpectedEnd},
      {key(3, 0) + '\x80', ParseErrorKind::unexpectedEnd},  // the integer runs off the file
      {key(3, 1) + "1234567", ParseErrorKind::unexpectedEnd},
      {key(3, 5) + "123", ParseErrorKind::unexpectedEnd},
      // Inside an entry its own end counts, not the file's: a score cut short by the
      // entry's length, and an integer continued past it.
      {key(1, 2) + varint(3) + key(2, 5) + "\x01\x02" + "\x03\x04\x05\x06", ParseErrorKind::unexpectedEnd},
      {key(1, 2) + varint(2) + key(3, 0) + "\x80" + "\x01", ParseErrorKind::unexpectedEnd},
      {delimited(1, delimited(1, "\xC3\x28")), ParseErrorKind::invalidUtf8},
      {delimited(1, delimited(1, "\xE2\x82")), ParseErrorKind::invalidUtf8},
  };
  for (const auto& [bytes, kind] : cases) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(parseFailure(bytes), kind);
  }
  EXPECT_THROW(SentencePieceTokenizer(key(1, 3)), SentencePieceProto::ParseError);
  EXPECT_STRNE(SentencePieceProto::ParseError::invalidUtf8().what(), "");
}

TEST(SentencePieceTokenizerTest, BuildsItsTableFromThePieces) {
  const SentencePieceTokenizer tokenizer(modelOf({{"x", -1}, {"▁ab", -2}, {"x", -3}}));
  ASSERT_EQ(tokenizer.pieces().size(), 3u);
  EXPECT_EQ(tokenizer.pieceId("x"), 2);  // the later of equal texts
  EXPECT_EQ(tokenizer.pieceId("▁ab"), 1);
  EXPECT_EQ(tokenizer.pieceId("y"), -1);
  EXPECT_EQ(tokenizer.maxPieceLength(), 3u);  // scalars, not bytes
  EXPECT_EQ(tokenizer.encode("x"), std::vector<int>{2});

  const SentencePieceTokenizer empty("");
  EXPECT_EQ(empty.maxPieceLength(), 0u);
  EXPECT_TRUE(empty.encode("anything at all").empty());
}

TEST(SentencePieceTokenizerTest, EncodesTheBestSegmentationOfTheMetaSpacedText) {
  const SentencePieceTokenizer tokenizer(modelOf({
      {"▁", -2},        // 0
      {"▁a", -1},       // 1
      {"▁b", -1},       // 2
      {"a", -3},        // 3
      {"b", -3},        // 4
      {"ab", -1},       // 5
      {"<unk>", -1},    // 6
      {"▁hello", -1},   // 7
      {"▁world", -1},   // 8
      {"▁hel", -0.5f},  // 9
      {"lo", -0.5f},    // 10
  }));
  const std::vector<std::pair<std::string, std::vector<int>>> cases{
      {"", {}},
      {" ", {0, 0}},            // "▁▁"
      {"a  b", {1, 0, 2}},      // "▁a▁▁b": every space is one "▁"
      {"ab", {0, 5}},           // "▁" + "ab" (-3) beats "▁a" + "b" (-4)
      {"hello world", {7, 8}},  // "▁hel" + "lo" ties "▁hello": the longer last piece stays
      {"<unk>", {0, 6}},        // a control piece is plain text
      // A tab is no space and no piece: nothing covers the whole text, so every
      // character is looked up alone and the tab dropped, though "ab" and "▁b" match.
      {"ab\tb", {0, 3, 4, 4}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(tokenizer.encode(text), ids) << text;
}

TEST(SentencePieceTokenizerTest, CanonicallyEqualTextsFindTheSamePiece) {
  const SentencePieceTokenizer tokenizer(modelOf({{"▁", 0}, {"\u00E9", -1}, {"▁xyz", -1}, {"o\u0308", -1}}));
  EXPECT_EQ(tokenizer.encode("e\u0301"), (std::vector<int>{0, 1}));  // decomposed text, precomposed piece
  EXPECT_EQ(tokenizer.encode("\u00F6"), (std::vector<int>{0, 3}));   // precomposed text, decomposed piece
  EXPECT_EQ(tokenizer.encode("\u00E9\u00F6"), (std::vector<int>{0, 1, 3}));
}

namespace {

// A small unigram model trained by the SentencePiece tools with their normalization
// off, so that their encoder and ours read the same text.
const char* const trainingText =
    "The quick brown fox jumps over the lazy dog.\n"
    "She sells sea shells by the sea shore, and the shells she sells are surely sea shells.\n"
    "Peter Piper picked a peck of pickled peppers; where is the peck of pickled peppers Peter Piper picked?\n"
    "How much wood would a woodchuck chuck if a woodchuck could chuck wood?\n"
    "A caf\u00E9 in the old town serves cr\u00E8me br\u00FBl\u00E9e and na\u00EFve coffee to everyone.\n"
    "Numbers like 1,000 and 3.50 appear in texts about prices and people.\n"
    "Dr. Smith arrived at noon. He sat down and read the morning paper quietly.\n";

platform::system::ChildProcessResult runTool(const std::string& tool, std::vector<std::string> arguments,
                                             std::optional<std::string> input = std::nullopt) {
  platform::system::ChildProcessLaunch launch;
  launch.executable = "/usr/bin/" + tool;
  launch.arguments = std::move(arguments);
  launch.input = std::move(input);
  launch.timeLimit = std::chrono::seconds(60);
  auto run = platform::system::runChildProcess(launch);
  if (!run) throw std::runtime_error(tool + " did not start (scripts/setup installs it): " + run.error().description);
  return *run;
}

}  // namespace

TEST(SentencePieceTokenizerTest, AgreesWithTheSentencePieceToolsOnTextTheyNormalizeAlike) {
  const vesk::testing::TempDir dir;
  std::ofstream(dir / "corpus.txt") << trainingText;
  const auto trained = runTool(
      "spm_train", {"--input=" + (dir / "corpus.txt").string(), "--model_prefix=" + (dir / "m").string(),
                    "--model_type=unigram", "--vocab_size=150", "--hard_vocab_limit=false", "--character_coverage=1.0",
                    "--normalization_rule_name=identity", "--remove_extra_whitespaces=false", "--minloglevel=2"});
  ASSERT_EQ(trained.terminationStatus, 0) << trained.standardError;
  std::ostringstream model;
  model << std::ifstream(dir / "m.model", std::ios::binary).rdbuf();
  const SentencePieceTokenizer tokenizer(model.str());
  ASSERT_GT(tokenizer.pieces().size(), 50u);

  const std::vector<std::string> texts{
      "The lazy peppers sell wood.",
      "Peter picked 1,000 shells at 3.50 each; the woodchuck read a paper?",
      "cr\u00E8me br\u00FBl\u00E9e, caf\u00E9 and na\u00EFve people.",
      "Smith",
      "quietly, quickly, surely",
      // Where they differ: "C" is in no piece. The tools mark it unknown (id 0) and keep
      // the best segmentation around it; ours drops it and encodes the rest character
      // by character.
      "Cr\u00E8me",
  };
  std::string lines;
  for (const auto& text : texts) lines += text + "\n";
  const auto encoded = runTool("spm_encode", {"--model=" + (dir / "m.model").string(), "--output_format=id"}, lines);
  ASSERT_EQ(encoded.terminationStatus, 0) << encoded.standardError;
  std::istringstream output(encoded.standardOutput);
  for (const auto& text : texts) {
    std::string line;
    ASSERT_TRUE(std::getline(output, line));
    std::vector<int> expected;
    std::istringstream ids(line);
    for (int id = 0; ids >> id;) expected.push_back(id);
    if (text != texts.back()) {
      EXPECT_EQ(tokenizer.encode(text), expected) << text;
      continue;
    }
    EXPECT_NE(std::find(expected.begin(), expected.end(), 0), expected.end()) << line;
    std::vector<int> characterByCharacter{tokenizer.pieceId("\u2581")};
    for (const char* character : {"r", "\u00E8", "m", "e"})
      characterByCharacter.push_back(tokenizer.pieceId(character));
    EXPECT_EQ(tokenizer.encode(text), characterByCharacter);
  }
}
