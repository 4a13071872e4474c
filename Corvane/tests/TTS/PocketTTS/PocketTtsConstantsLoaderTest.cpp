/*
 * Checks that a pack's constant files and preset voices load from disk, and that a spoiled one is
 * refused with an error that says what is wrong. The tests typically write a good file under a
 * temporary directory, damage one thing, call the loader and compare the kind, message and numbers
 * of what it throws; a few hand header bytes straight to the parser. They move from the constant
 * files to the safetensors header, then to a voice's layers, offsets, shapes and values, so the
 * later faults sit in files that already pass the earlier checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "Corvane/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Corvane/tests/TTS/PocketTTS/PocketTtsPackFiles.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace Loader = PocketTtsConstantsLoader;
using LoadKind = PocketTtsConstantsLoadErrorKind;
using nlohmann::json;

// The parts of a load error, copied out so that they outlive the exception. The two numbers stay 0
// where an error gives none, which is what table rows without numbers compare against.
struct Failure {
  LoadKind kind;
  std::string message;
  std::int64_t expected = 0, actual = 0;
  std::string description;
};

// Runs the call and turns the LoadError it throws into a Failure. An exception of another type is
// not caught here and fails the test by itself; a call that throws nothing records a test failure
// and returns an empty Failure, so the checks after it still run.
Failure loadFailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Loader::LoadError& error) {
    return {error.kind(), error.message(), error.expected(), error.actual(), error.what()};
  }
  ADD_FAILURE() << "no LoadError";
  return {};
}

// gtest builds a new fixture for each test, so each starts from its own directory. Rows of one
// test share that directory, and what a row leaves there stays until it is rewritten or removed.
class PocketTtsConstantsLoaderTest : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "v2.1" / "english"; }
  fs::path constants() const { return root() / "constants_bin"; }
  vesk::testing::TempDir dir;
};

TEST_F(PocketTtsConstantsLoaderTest, ReadsTheConstantFilesOfAPack) {
  // The 3 is the number of rows in the text table, each 1024 floats wide, which gives the 3 * 1024
  // values expected below.
  pockettest::writeConstants(root(), 3);
  // Trailing bytes past whole floats are ignored.
  pockettest::writeBytes(constants() / "bos_emb.bin",
                         pockettest::floatBytes(std::vector<float>(32, 0.25f)) + std::string("\x01\x02", 2));
  const auto bundle = Loader::load(root());
  EXPECT_EQ(bundle.bosEmbedding, std::vector<float>(32, 0.25f));
  ASSERT_EQ(bundle.textEmbedTable.size(), 3u * 1024);
  // Row 2, column 512 of the table laid out row by row: a position deep inside it, which a wrong
  // row width or a swapped order would miss.
  EXPECT_EQ(bundle.textEmbedTable[2 * 1024 + 512], 2.5f);
  EXPECT_EQ(bundle.tokenizer.encode("ab c"), (std::vector<int>{0, 1, 2, 0, 3}));
  ASSERT_TRUE(bundle.bosBeforeVoice);
  EXPECT_EQ(bundle.bosBeforeVoice->size(), 1024u);

  // This file is optional: without it the pack still loads and the member is left unset. The other
  // constant files are required, as the next test shows.
  fs::remove(constants() / "bos_before_voice.bin");
  EXPECT_FALSE(Loader::load(root()).bosBeforeVoice);
}

// Sizes in these errors are counted in floats, not bytes: 124 bytes are 31 floats where 32 are
// wanted, and 4092 bytes are 1023 where 1024 are wanted.
TEST_F(PocketTtsConstantsLoaderTest, ConstantFilesOfTheWrongSizeOrMissingNameTheFile) {
  struct Case {
    std::string file;
    std::string bytes;  // absent file when "missing"
    LoadKind kind;
    std::string name;
    std::int64_t expected, actual;
  };
  // The text table must hold whole rows of 1024 floats and at least one: an empty file is refused
  // with 0, and 4100 bytes with 1025, one float past a row. The tokenizer bytes open a
  // length-delimited protobuf field that claims 9 bytes while only the 5 of "short" follow, so
  // parsing runs out of input and the parser's own text becomes the message.
  const std::vector<Case> cases{
      {"bos_emb.bin", std::string(124, '\0'), LoadKind::invalidSize, "bos_emb", 32, 31},
      {"bos_emb.bin", "missing", LoadKind::fileNotFound, "bos_emb", 0, 0},
      {"text_embed_table.bin", "", LoadKind::invalidSize, "text_embed_table", 1024, 0},
      {"text_embed_table.bin", std::string(4100, '\0'), LoadKind::invalidSize, "text_embed_table", 1024, 1025},
      {"text_embed_table.bin", "missing", LoadKind::fileNotFound, "text_embed_table", 0, 0},
      {"tokenizer.model", "missing", LoadKind::fileNotFound, "tokenizer.model", 0, 0},
      {"tokenizer.model", "\x0A\x09short", LoadKind::tokenizerLoadFailed,
       SentencePieceProto::ParseError::unexpectedEnd().what(), 0, 0},
      {"bos_before_voice.bin", std::string(4092, '\0'), LoadKind::invalidSize, "bos_before_voice", 1024, 1023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.bytes.size()));
    // The whole pack is written again for each row, so a file damaged or removed by the row before
    // cannot be the one that fails now.
    pockettest::writeConstants(root(), 1);
    if (c.bytes == "missing")
      fs::remove(constants() / c.file);
    else
      pockettest::writeBytes(constants() / c.file, c.bytes);
    const Failure failure = loadFailureOf([&] { Loader::load(root()); });
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.message, c.name);
    EXPECT_EQ(failure.expected, c.expected);
    EXPECT_EQ(failure.actual, c.actual);
    // The message holds only a short name or reason; the full path has to be looked for in the
    // description.
    EXPECT_NE(failure.description.find((constants() / c.file).string()), std::string::npos) << failure.description;
  }
}

// A voice name is cleaned before it becomes a file name: "my_voice-2!" loses the hyphen and the
// exclamation mark and finds my_voice2.safetensors.
TEST_F(PocketTtsConstantsLoaderTest, LoadsAPresetVoiceByItsCleanedName) {
  pockettest::writeVoice(root(), "my_voice2", 3, 5);
  const auto voice = Loader::loadVoice("my_voice-2!", root());
  EXPECT_TRUE(voice.audioPrompt.empty());
  EXPECT_EQ(voice.promptLength, 0);
  // A preset voice comes as a ready cache, one entry per layer, so the audio prompt stays empty
  // and its length 0.
  ASSERT_TRUE(voice.cacheSnapshot);
  EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 5);
  ASSERT_EQ(voice.cacheSnapshot->layers.size(), 3u);
  for (int layer = 0; layer < 3; ++layer) {
    const auto& cache = voice.cacheSnapshot->layers[static_cast<std::size_t>(layer)];
    EXPECT_EQ(cache.offset, layer);
    // A layer's cache has the shape [2, 1, positions, 16, 64], so 5 positions take 2 * 5 * 1024 =
    // 10240 floats. Checking the first and the last of them catches a copy that starts or stops at
    // the wrong place.
    ASSERT_EQ(cache.cache.size(), 2u * 5 * 1024);
    EXPECT_EQ(cache.cache[0], pockettest::voiceCacheValue(layer, 0));
    EXPECT_EQ(cache.cache.back(), pockettest::voiceCacheValue(layer, 2 * 5 * 1024 - 1));
  }

  // Cleaning is not limited to ASCII: accented and Greek letters, the Arabic-Indic digit and the
  // underscore stay, while the hyphen and the exclamation mark go.
  EXPECT_EQ(Loader::cleanVoiceName("é_Ω-٣!"), "é_Ω٣");
  // Nothing is left of this name after cleaning, so there is no file to look for. The message
  // quotes the name as it was given, not the empty result.
  const Failure invalid = loadFailureOf([&] { Loader::loadVoice("-!?", root()); });
  EXPECT_EQ(invalid.kind, LoadKind::fileNotFound);
  EXPECT_EQ(invalid.message, "invalid voice name: -!?");
  const Failure missing = loadFailureOf([&] { Loader::loadVoice("alba!", root()); });
  EXPECT_EQ(missing.message, "alba.safetensors");
  EXPECT_NE(missing.description.find((constants() / "alba.safetensors").string()), std::string::npos);
}

// The header faults of a safetensors file, each with the message that names it, and the
// file's path in the description.
TEST_F(PocketTtsConstantsLoaderTest, RefusesSafetensorsHeadersThatDoNotFitTheFile) {
  const fs::path file = constants() / "v.safetensors";
  // A sound entry: two 4-byte floats in the 8 data bytes that follow the header. The rows below
  // change one part of it at a time.
  const json tensor = {{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {0, 8}}};
  const auto with = [&](const json& entry) {
    return pockettest::safetensorsImage({{"t", entry}}, std::string(8, 'x'));
  };
  std::string pastEnd = pockettest::safetensorsImage({{"t", tensor}}, std::string(8, 'x'));
  // An image is 8 length bytes, a header of H bytes and 8 data bytes, so a length of H + 9 is one
  // more than what remains. Adding to the first byte alone works because the length is
  // little-endian and H is small enough not to carry.
  pastEnd[0] = static_cast<char>(pastEnd[0] + 9);  // the header reaches one byte past the end
  std::string huge = pastEnd;
  // Sets the top bit of the 64-bit length, which makes it 2^63 plus the low byte. The row's
  // message is computed the same way, with the byte cast to unsigned so that it cannot be
  // sign-extended.
  huge[7] = static_cast<char>(0x80);
  struct Case {
    std::string what;
    std::string image;
    LoadKind kind;
    std::string message;
    std::int64_t expected = 0, actual = 0;
  };
  // For the header past the end, the actual number is the length the header claims: the file has H
  // + 16 bytes, and H + 9 is that less 7. Offsets that do not fit a signed 64-bit integer, 1e30
  // and 2^64 - 8, are refused as bad rather than converted; the second would otherwise wrap to -8
  // and look like a negative offset.
  const std::vector<Case> cases{
      {"7 bytes", std::string(7, '\0'), LoadKind::invalidSize, "v.safetensors: too small", 8, 7},
      {"header past the end", pastEnd, LoadKind::invalidSize, "v.safetensors: header overflow",
       static_cast<std::int64_t>(pastEnd.size()), static_cast<std::int64_t>(pastEnd.size()) - 7},
      {"header length past 63 bits", huge, LoadKind::invalidSize,
       "v.safetensors: header length " + std::to_string((std::uint64_t{1} << 63) + static_cast<std::uint8_t>(huge[0])) +
           " exceeds Int.max",
       INT64_MAX, static_cast<std::int64_t>(huge.size())},
      {"array", pockettest::safetensorsImage(json::array({1}), ""), LoadKind::malformed,
       "v.safetensors: header is not a JSON object"},
      {"no dtype", with({{"shape", {2}}, {"data_offsets", {0, 8}}}), LoadKind::malformed,
       "v.safetensors: malformed entry 't'"},
      {"three offsets", with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {0, 4, 8}}}), LoadKind::malformed,
       "v.safetensors: malformed entry 't'"},
      {"text in shape", with({{"dtype", "F32"}, {"shape", {"2"}}, {"data_offsets", {0, 8}}}), LoadKind::malformed,
       "v.safetensors: bad shape for 't'"},
      {"text offset", with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {"0", 8}}}), LoadKind::malformed,
       "v.safetensors: bad offsets for 't'"},
      {"offset past 63 bits", with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {0, 1e30}}}),
       LoadKind::malformed, "v.safetensors: bad offsets for 't'"},
      {"offset of 2^64 - 8", with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {0, 18446744073709551608ull}}}),
       LoadKind::malformed, "v.safetensors: bad offsets for 't'"},
      {"negative begin", with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {-8, 8}}}), LoadKind::invalidSize,
       "v.safetensors: negative offset for 't'", 0, -8},
      {"end before begin", with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {8, 4}}}), LoadKind::invalidSize,
       "v.safetensors: negative span for 't'", 8, 4},
      {"end past the file", with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {0, 9}}}), LoadKind::invalidSize,
       "v.safetensors: tensor 't' overflows file"},
      {"end at the largest offset", with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {0, INT64_MAX}}}),
       LoadKind::invalidSize, "v.safetensors: tensor 't' overflows file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pockettest::writeBytes(file, c.image);
    const Failure failure = loadFailureOf([&] { Loader::loadVoice("v", root()); });
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_NE(failure.description.find(file.string()), std::string::npos) << failure.description;
    // Rows that leave both numbers at 0 do not state them, as with a tensor that overflows the
    // file, so only rows that give at least one are compared.
    if (c.kind == LoadKind::invalidSize && (c.expected != 0 || c.actual != 0)) {
      EXPECT_EQ(failure.expected, c.expected);
      EXPECT_EQ(failure.actual, c.actual);
    }
  }
  // The start of the data plus INT64_MAX does not fit in 64 bits. The reported end must be
  // INT64_MAX itself, not a sum wrapped to a negative number that would pass a check against the
  // file's size.
  const std::string overflowing = with({{"dtype", "F32"}, {"shape", {2}}, {"data_offsets", {0, INT64_MAX}}});
  EXPECT_EQ(loadFailureOf([&] { Loader::parseSafetensors(overflowing, "v"); }).actual, INT64_MAX);

  // A lone string or number is valid JSON, yet it is refused as a parse failure, unlike the array
  // above, which parses and is then found not to be an object. The image is built by hand: one
  // length byte, seven zero bytes, then the text.
  for (const std::string scalar : {"\"text\"", "12"}) {
    const std::string image = std::string(1, static_cast<char>(scalar.size())) + std::string(7, '\0') + scalar;
    const Failure failure = loadFailureOf([&] { Loader::parseSafetensors(image, "v"); });
    EXPECT_TRUE(failure.message.starts_with("v.safetensors: header JSON parse failed: ")) << failure.message;
  }
  const std::string broken = std::string(1, 3) + std::string(7, '\0') + "{x}";
  EXPECT_TRUE(loadFailureOf([&] {
                Loader::parseSafetensors(broken, "v");
              }).message.starts_with("v.safetensors: header JSON parse failed: "));
}

// A voice header nests three levels, lists a few hundred values and names of a few tens of
// bytes; reading one stops past 4096 values, those nested too deep counted too, and at a
// name, text or number past 64 KiB, so a header of any shape within the file's 97 MB costs
// no more than that (96 MB of "[]," once took 16 s and 2 GB to refuse; 80 MB of zeros
// nested too deep, the last brace missing, 16.5 s and 1.78 GB).
TEST_F(PocketTtsConstantsLoaderTest, ReadsAHeaderWithinWhatAVoiceHeaderHolds) {
  // A header of its text alone: the length, little-endian, then the text.
  const auto image = [](const std::string& text) {
    // All eight length bytes are filled because the texts here outgrow one byte: a name of 65536
    // bytes already needs the third.
    std::string bytes(8, '\0');
    for (std::size_t byte = 0; byte < 8; ++byte) bytes[byte] = static_cast<char>((text.size() >> (8 * byte)) & 0xFF);
    return bytes + text;
  };
  // The header object and the "__metadata__" array are values too.
  const auto arrays = [](std::size_t count) {
    // Leaves the array and the object open, so that a row can close them or break off. With the
    // object and the outer array counted, 4094 inner arrays make exactly 4096 values and 4095 make
    // one too many.
    std::string text = R"({"__metadata__":[[])";
    for (std::size_t k = 1; k < count; ++k) text += ",[]";
    return text;
  };
  // About 10000 zeros, well past the 4096 values allowed, though the row using them must report
  // the depth, which is exceeded first.
  std::string zeros;
  while (zeros.size() < 20000) zeros += "0,";
  const std::string parseFailed =
      "v.safetensors: header JSON parse failed: [json.exception.parse_error.101] parse error: ";
  struct Case {
    std::string what;
    std::string image;
    std::string message;  // empty: read
  };
  // Rows that end in "x" are broken JSON, so reading them to the end would give a syntax error.
  // Getting the limit's message instead shows that reading stopped at the limit. Each limit is
  // also met exactly by a row that loads: 4096 values, three levels and a name of 65536 bytes.
  const std::vector<Case> cases{
      {"4096 values", image(arrays(4094) + "]}"), ""},
      {"4097 values", image(arrays(4095) + "]}"), parseFailed + "JSON holds more than 4096 values"},
      {"4097 values and no end", image(arrays(4095) + ",x"), parseFailed + "JSON holds more than 4096 values"},
      {"three levels", image(R"({"__metadata__":{"a":[1]}})"), ""},
      {"four levels", image(R"({"__metadata__":{"a":[[1]]}})"), parseFailed + "JSON nested deeper than 3 levels"},
      {"zeros past three levels and no end", image(R"({"__metadata__":{"a":[[)" + zeros + "x"),
       parseFailed + "JSON nested deeper than 3 levels"},
      {"a name of 64 KiB", image(R"({"__metadata__":{")" + std::string(65536, 'k') + R"(":0}})"), ""},
      {"a longer name and no end", image(R"({"__metadata__":{")" + std::string(65537, 'k') + "x"),
       parseFailed + "JSON holds a string or number longer than 65536 bytes"},
      {"a longer number and no end", image(R"({"__metadata__":{"n":)" + std::string(65537, '1') + ",x"),
       parseFailed + "JSON holds a string or number longer than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message.empty()) {
      // The readable rows hold nothing but "__metadata__", which is not a tensor, so a successful
      // parse returns an empty map.
      EXPECT_TRUE(Loader::parseSafetensors(c.image, "v").empty());
      continue;
    }
    const Failure failure = loadFailureOf([&] { Loader::parseSafetensors(c.image, "v"); });
    EXPECT_EQ(failure.kind, LoadKind::malformed);
    EXPECT_EQ(failure.message, c.message);
  }
}

TEST_F(PocketTtsConstantsLoaderTest, ParsesEntriesWithAbsolutePositionsAndIgnoresTheRest) {
  // The parser skips the metadata and entries that are not objects, and cuts a fractional
  // dimension, 2.9, down to 2. It accepts spans that overlap, 4 to 8 inside 0 to 8, and does not
  // compare a span with the shape: "b" has 8 bytes for a single F32. For caches, that comparison
  // is made when a voice is loaded.
  const json header = {{"__metadata__", {{"shape", "any"}}},
                       {"note", "a string entry"},
                       {"a", {{"dtype", "BF16"}, {"shape", {1, 2.9}}, {"data_offsets", {4, 8}}}},
                       {"b", {{"dtype", "F32"}, {"shape", json::array()}, {"data_offsets", {0, 8}}}}};
  const std::string image = pockettest::safetensorsImage(header, std::string(8, 'x'));
  const auto tensors = Loader::parseSafetensors(image, "v");
  ASSERT_EQ(tensors.size(), 2u);
  // Offsets in a header count from the end of the header, while byteOffset counts from the start
  // of the file. The data is the last 8 bytes, so it starts at the size less 8, and "a" lies 4
  // bytes further on.
  const std::int64_t dataStart = static_cast<std::int64_t>(image.size()) - 8;
  EXPECT_EQ(tensors.at("a").dtype, "BF16");
  EXPECT_EQ(tensors.at("a").shape, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(tensors.at("a").byteOffset, dataStart + 4);
  EXPECT_EQ(tensors.at("a").byteCount, 4);
  EXPECT_EQ(tensors.at("b").byteOffset, dataStart);
}

// The layer faults of a voice file, each named in the message.
TEST_F(PocketTtsConstantsLoaderTest, RefusesVoicesWhoseLayersDoNotFit) {
  const auto layer = [](int i, const std::string& part) {
    return "transformer.layers." + std::to_string(i) + ".self_attn/" + part;
  };
  struct Case {
    std::string what;
    // Edits the header of a sound voice before its image is built, so the length prefix fits the
    // edited header and only the intended fault remains.
    std::function<void(pockettest::VoiceTensors&)> spoil;
    LoadKind kind;
    std::string message;
    std::int64_t expected = 0, actual = 0;
  };
  const std::vector<Case> cases{
      {"no caches",
       [&](auto& v) {
         v.header = {{"other", v.header[layer(0, "cache")]}};
       },
       LoadKind::invalidSize, "v.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0},
      {"layers 0, 1, 3",
       [&](auto& v) {
         // Moves layer 2 to index 3. The copies must come before the erases, since the entries
         // being copied are the ones erased.
         v.header[layer(3, "cache")] = v.header[layer(2, "cache")];
         v.header[layer(3, "offset")] = v.header[layer(2, "offset")];
         v.header.erase(layer(2, "cache"));
         v.header.erase(layer(2, "offset"));
       },
       LoadKind::invalidSize, "v.safetensors: layer indices not contiguous (gap at 2)", 2, 3},
      {"no offset for layer 2", [&](auto& v) { v.header.erase(layer(2, "offset")); }, LoadKind::malformed,
       "v.safetensors: cache/offset layer indices differ (caches: [0, 1, 2], offsets: [0, 1])"},
      {"four dimensions",
       [&](auto& v) {
         // Holds as many values as the right shape, 2 * 3 * 16 * 64 = 6144, so it is refused for
         // its missing dimension and not for its size.
         v.header[layer(0, "cache")]["shape"] = {2, 3, 16, 64};
       },
       LoadKind::malformed, "v.safetensors: unexpected cache shape [2, 3, 16, 64]"},
      {"another length at layer 1",
       [&](auto& v) {
         // Two positions where layer 0 has three. The shape is valid by itself; it fails because
         // all layers must agree with the first.
         v.header[layer(1, "cache")]["shape"] = {2, 1, 2, 16, 64};
       },
       LoadKind::malformed, "v.safetensors: cache shape mismatch at layer 1 ([2, 1, 2, 16, 64] vs [2, 1, 3, 16, 64])"},
      {"half floats", [&](auto& v) { v.header[layer(2, "cache")]["dtype"] = "F16"; }, LoadKind::malformed,
       "v.safetensors: layer 2 cache dtype F16 (want F32)"},
      {"offset of two values", [&](auto& v) { v.header[layer(1, "offset")]["shape"] = {2}; }, LoadKind::malformed,
       "v.safetensors: layer 1 offset shape/dtype unexpected ([2], I64)"},
      {"offset span of 4 bytes",
       [&](auto& v) {
         auto& offsets = v.header[layer(2, "offset")]["data_offsets"];
         // Shortens the span to 4 bytes where an I64 needs 8. The word template is required
         // because the lambda's parameter is auto, which makes the type of offsets a dependent
         // one.
         offsets[1] = offsets[0].template get<std::int64_t>() + 4;
       },
       LoadKind::invalidSize, "v.safetensors: layer 2 offset holds too few bytes", 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto voice = pockettest::presetVoice(3, 3);
    c.spoil(voice);
    pockettest::writeBytes(constants() / "v.safetensors", voice.image());
    const Failure failure = loadFailureOf([&] { Loader::loadVoice("v", root()); });
    EXPECT_EQ(failure.kind, c.kind);
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.expected, c.expected);
    EXPECT_EQ(failure.actual, c.actual);
    EXPECT_NE(failure.description.find((constants() / "v.safetensors").string()), std::string::npos)
        << failure.description;
  }

  // No model has more than 24 layers: a voice of more is refused at load, before its caches
  // are copied, not at its first word.
  pockettest::writeBytes(constants() / "v.safetensors", pockettest::presetVoice(24, 0).image());
  EXPECT_EQ(Loader::loadVoice("v", root()).cacheSnapshot->layers.size(), 24u);
  pockettest::writeBytes(constants() / "v.safetensors", pockettest::presetVoice(25, 0).image());
  const Failure deep = loadFailureOf([&] { Loader::loadVoice("v", root()); });
  EXPECT_EQ(deep.kind, LoadKind::invalidSize);
  EXPECT_EQ(deep.message, "v.safetensors: holds 25 layers, more than the 24 of the deepest model");
  EXPECT_EQ(deep.expected, 24);
  EXPECT_EQ(deep.actual, 25);

  // Names that are not layer tensors are ignored, and the layer count is the file's.
  auto voice = pockettest::presetVoice(2, 3);
  // None of the three is a layer tensor: "x" is no number, "cache_extra" only begins like "cache",
  // and "+1" has a sign. Were the second one counted, the voice would have a cache for a third
  // layer with no offset to match.
  voice.header["transformer.layers.x.self_attn/cache"] = voice.header[layer(0, "cache")];
  voice.header["transformer.layers.2.self_attn/cache_extra"] = voice.header[layer(0, "cache")];
  voice.header["transformer.layers.+1.self_attn/offset"] = voice.header[layer(1, "offset")];
  pockettest::writeBytes(constants() / "v.safetensors", voice.image());
  EXPECT_EQ(Loader::loadVoice("v", root()).cacheSnapshot->layers.size(), 2u);
}

// A layer's offset is the position the voice leaves the cache at: from 0 to the positions
// its own cache holds. Any other refuses the voice, naming the file and the tensor; an
// offset past the cache loaded once and spoke near silence.
TEST_F(PocketTtsConstantsLoaderTest, RefusesOffsetsOutsideTheCache) {
  const fs::path file = constants() / "v.safetensors";
  struct Case {
    std::int64_t positions, offset;
    bool loads;
  };
  // The position count itself is allowed as an offset and means a full cache: one position takes 0
  // or 1, and none takes only 0. The limit is the voice's own count, so 512 is refused here
  // although a cache may be that long.
  for (const Case& c : std::vector<Case>{{1, -5, false},
                                         {1, std::numeric_limits<std::int64_t>::max(), false},
                                         {1, 2, false},
                                         {1, 512, false},
                                         {0, 512, false},
                                         {0, 1, false},
                                         {1, 0, true},
                                         {1, 1, true},
                                         {0, 0, true}}) {
    SCOPED_TRACE(std::to_string(c.positions) + " " + std::to_string(c.offset));
    PocketTtsVoiceCacheSnapshot snapshot{.layers = {}, .cacheSeqLen = c.positions};
    // Only layer 1 carries the offset under test. Layer 0 stays at 0, which is valid in every row,
    // so the error has to name layer 1.
    for (int layer = 0; layer < 2; ++layer)
      snapshot.layers.push_back({.cache = std::vector<float>(static_cast<std::size_t>(2048 * c.positions), 0.5f),
                                 .offset = layer == 1 ? c.offset : 0});
    pockettest::writeBytes(file, pockettest::voiceTensors(snapshot).image());
    if (c.loads) {
      EXPECT_EQ(Loader::loadVoice("v", root()).cacheSnapshot->layers[1].offset, c.offset);
      continue;
    }
    const Failure failure = loadFailureOf([&] { Loader::loadVoice("v", root()); });
    EXPECT_EQ(failure.kind, LoadKind::invalidSize);
    EXPECT_EQ(failure.message, "v.safetensors: tensor 'transformer.layers.1.self_attn/offset' holds position " +
                                   std::to_string(c.offset) + ", outside 0 to " + std::to_string(c.positions));
    EXPECT_EQ(failure.expected, c.positions);
    EXPECT_EQ(failure.actual, c.offset);
    EXPECT_NE(failure.description.find(file.string()), std::string::npos) << failure.description;
  }
}

// A cache holds from none to every position of the model's cache, and exactly the bytes its
// shape says; any other voice is refused at load, naming the file, not at its first word.
TEST_F(PocketTtsConstantsLoaderTest, RefusesCachesWhoseShapeTheModelCannotTake) {
  const fs::path file = constants() / "v.safetensors";
  struct Case {
    std::int64_t positions;
    std::size_t floats;
    std::string message;
  };
  // The shape is written from the positions and the data from the floats, so the two can disagree.
  // In the third row 2 positions take 2 * 2 * 1024 floats, or 16384 bytes, but 2048 floats give
  // only 8192. The accepted rows are an empty cache and one whose 4096 floats match.
  for (const Case& row : std::vector<Case>{
           {-5, 2048, "v.safetensors: unexpected cache shape [2, 1, -5, 16, 64]"},
           {513, 2048, "v.safetensors: unexpected cache shape [2, 1, 513, 16, 64]"},
           {2, 2048, "v.safetensors: layer 0 cache holds 8192 bytes where its shape [2, 1, 2, 16, 64] takes 16384"},
           {0, 0, ""},
           {2, 4096, ""},
       }) {
    SCOPED_TRACE(row.positions);
    PocketTtsVoiceCacheSnapshot snapshot{.layers = {}, .cacheSeqLen = row.positions};
    for (int layer = 0; layer < 2; ++layer)
      snapshot.layers.push_back({.cache = std::vector<float>(row.floats, 0.5f), .offset = 0});
    pockettest::writeBytes(file, pockettest::safetensorsVoice(snapshot));
    if (row.message.empty()) {
      EXPECT_EQ(Loader::loadVoice("v", root()).cacheSnapshot->cacheSeqLen, row.positions);
      continue;
    }
    const Failure failure = loadFailureOf([&] { Loader::loadVoice("v", root()); });
    EXPECT_EQ(failure.message, row.message);
    EXPECT_NE(failure.description.find(file.string()), std::string::npos) << failure.description;
  }
}

// Only a regular file of a size some model can take is read, and a cache must hold finite
// values; each refusal names the file. What is no regular file is not malformed: the
// platform's sentence says what it is.
TEST_F(PocketTtsConstantsLoaderTest, VoiceFilesAreRegularFilesOfBoundedSizeWithFiniteCaches) {
  const fs::path file = constants() / "v.safetensors";
  const auto refusal = [&] {
    const Failure failure = loadFailureOf([&] { Loader::loadVoice("v", root()); });
    EXPECT_NE(failure.description.find(file.string()), std::string::npos) << failure.description;
    return failure;
  };
  // Returns the text of an error that is not a LoadError. Handlers are tried in order, so a
  // LoadError always ends in the first one and fails the test, whatever its base class.
  const auto readError = [&] {
    try {
      Loader::loadVoice("v", root());
    } catch (const Loader::LoadError& error) {
      ADD_FAILURE() << error.what();
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    ADD_FAILURE() << "no error";
    return std::string();
  };
  // Creates a folder under the voice's file name along with its missing parents. Removing it
  // afterwards leaves the parent in place, which mkfifo needs below.
  fs::create_directories(file);
  EXPECT_EQ(readError(), "The file \"" + file.string() + "\" is a folder, not a regular file.");
  fs::remove(file);

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  {
    // Opening a FIFO to read normally blocks until a writer comes, so a loader that opened it
    // first could hang. That the release has not happened once the load returns shows the refusal
    // did not wait for it. The inner scope ends the helper before the FIFO is removed.
    const vesk::testing::FifoRelease release(file, std::chrono::seconds(30));
    EXPECT_EQ(readError(), "The file \"" + file.string() + "\" is a FIFO, not a regular file.");
    EXPECT_FALSE(release.released());
  }
  fs::remove(file);

  // A sparse gigabyte is refused by its size: 24 layers of full caches and a megabyte more
  // is the most a voice can take.
  pockettest::writeBytes(file, "");
  fs::resize_file(file, std::uintmax_t{1} << 30);
  Failure failure = refusal();
  EXPECT_EQ(failure.kind, LoadKind::invalidSize);
  EXPECT_EQ(failure.message, "v.safetensors: too large");
  // 24 layers * 2 * 512 positions * 1024 floats * 4 bytes is 100663296, and the extra megabyte
  // makes it 101711872 bytes.
  EXPECT_EQ(failure.expected, 24 * 2 * 512 * 1024 * 4 + (1 << 20));
  EXPECT_EQ(failure.actual, std::int64_t{1} << 30);

  for (const auto& [value, kind] : {std::pair{std::numeric_limits<float>::quiet_NaN(), "NaN"},
                                    {std::numeric_limits<float>::infinity(), "an infinity"}}) {
    PocketTtsVoiceCacheSnapshot snapshot{.layers = {}, .cacheSeqLen = 3};
    // 6144 zeros are exactly 3 positions, and offset 3 is the highest allowed, so nothing but the
    // value put in below can be refused.
    for (int layer = 0; layer < 2; ++layer) snapshot.layers.push_back({.cache = std::vector<float>(6144), .offset = 3});
    // Two bad values in the second layer: the error must name the layer and the first of them,
    // 1000, not 6000.
    snapshot.layers[1].cache[1000] = value;
    snapshot.layers[1].cache[6000] = value;
    pockettest::writeBytes(file, pockettest::safetensorsVoice(snapshot));
    failure = refusal();
    EXPECT_EQ(failure.kind, LoadKind::malformed);
    EXPECT_EQ(failure.message, std::string("v.safetensors: layer 1 cache holds ") + kind + " at value 1000");
  }
}

}  // namespace
}  // namespace corvane
