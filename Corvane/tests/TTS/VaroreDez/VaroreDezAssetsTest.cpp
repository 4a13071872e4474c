/*
 * Covers what the engine reads from disk and the tables that say what to read: variants, stages
 * with their compute units, the vocabulary and the voice packs. Files are written into a temporary
 * folder, loaded, and compared either with exact values or with the full error message, which
 * includes the path or the numbers that help a user find the bad file. A vocabulary turns phonemes
 * into ids framed by zeros, and a voice pack yields one style row chosen by the phoneme count.
 * Both loaders check their input before anything can use it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Corvane/TTS/VaroreDez/Assets/VaroreDezVocab.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezStage.hpp"
#include "Corvane/TTS/VaroreDez/Pipeline/VaroreDezVoicePack.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezConstants.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/tests/TTS/VaroreDez/VaroreDezTestSupport.hpp"
#include "Corvane/tests/support/VaroreDezStandIns.hpp"
#include "tests/support/FifoRelease.hpp"
#include "tests/support/Patience.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::VaroreDezComputeUnits;
using corvane::VaroreDezError;
using corvane::VaroreDezStage;
using corvane::VaroreDezVariant;
using corvane::VaroreDezVocab;
using corvane::VaroreDezVoicePack;
using corvane::varoredeztest::failure;
using Ids = std::vector<std::int32_t>;
namespace fs = std::filesystem;

// Opening truncates, so a test can rewrite the same path, and the temporary stream is closed at
// the end of the statement, so a loader called next sees the whole file. Binary mode and the
// string's own length keep zero bytes intact.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Parsing is exact: neither case nor surrounding space is forgiven. The size is asserted before
// the third variant is read by index.
TEST(VaroreDezVariant, RawValuesAndWhatEachSelects) {
  EXPECT_EQ(VaroreDezVariant::fromRawValue("mandarin"), VaroreDezVariant::mandarin);
  for (const char* text : {"English", "zh", " english", ""}) EXPECT_FALSE(VaroreDezVariant::fromRawValue(text)) << text;
  ASSERT_EQ(VaroreDezVariant::allCases().size(), 3u);
  EXPECT_EQ(VaroreDezVariant::allCases()[2], VaroreDezVariant::japanese);

  EXPECT_EQ(VaroreDezVariant::english.repo().folderName(), "kokoro-82m-coreml/ANE");
  EXPECT_EQ(VaroreDezVariant::mandarin.repo().subPath(), "ANE-zh");
  EXPECT_EQ(VaroreDezVariant::japanese.repo().remotePath(), "Tindrel/kokoro-82m-coreml");
  EXPECT_EQ(VaroreDezVariant::english.defaultVoice(), "af_heart");
  EXPECT_EQ(VaroreDezVariant::mandarin.defaultVoice(), "zf_001");
  EXPECT_EQ(VaroreDezVariant::japanese.defaultVoice(), "jf_alpha");
  EXPECT_FALSE(VaroreDezVariant::english.useVoicesSubdir());
  EXPECT_TRUE(VaroreDezVariant::japanese.useVoicesSubdir());
}

// A stage's raw value and its bundle name are separate: the bundle is KokoroNoise_v2, but the
// stage is "noise", and "noise_v2" is not accepted.
TEST(VaroreDezStage, NamesBundlesAndComputeUnits) {
  using Units = platform::ml::MLComputeUnits;
  EXPECT_EQ(VaroreDezStage::noise.bundleName(), "KokoroNoise_v2.mlmodelc");
  EXPECT_EQ(VaroreDezStage::noise.rawValue(), "noise");
  EXPECT_EQ(VaroreDezStage::fromRawValue("postAlbert"), VaroreDezStage::postAlbert);
  EXPECT_FALSE(VaroreDezStage::fromRawValue("noise_v2"));

  // Noise and tail move from the GPU to the CPU at system version 27; the rest stay put.
  for (const auto& [version, noiseAndTail] : {std::pair{26, Units::cpuAndGPU}, std::pair{27, Units::cpuOnly}}) {
    // The system version is passed in, so both sides of the change are checked on whatever machine
    // runs the test.
    const VaroreDezComputeUnits units = VaroreDezComputeUnits::default_(version);
    for (const VaroreDezStage& stage : VaroreDezStage::allCases()) {
      const bool moves = stage == VaroreDezStage::noise || stage == VaroreDezStage::tail;
      EXPECT_EQ(units.forStage(stage), moves ? noiseAndTail : Units::cpuAndNeuralEngine) << stage.rawValue();
    }
  }
  EXPECT_EQ(VaroreDezComputeUnits::fromPreset(corvane::TtsComputeUnitPreset::aneTailGpu),
            VaroreDezComputeUnits::aneTailGpu());
  EXPECT_EQ(VaroreDezComputeUnits::aneTailCpu().tail, Units::cpuOnly);
  EXPECT_EQ(VaroreDezComputeUnits::cpuAndGpu().albert, Units::cpuAndGPU);
}

// A member survives if its key is one character and its value a whole number that fits 32 bits. So
// 5.0 counts as 5 and 7.5 is dropped, 3000000000 is too large, and a string, array, object or null
// is skipped without failing the load.
TEST(VaroreDezVocab, KeepsOnlyOneCharacterIntegerMembers) {
  vesk::testing::TempDir dir;
  writeText(dir / "vocab.json",
            R"({"a": 5.0, "ab": 6, "b": "7", "c": 7.5, "d": [1], "e": null, "f": 3000000000, "g": -4, "": 9,
                "\u00e9": 40, "\"": 41, "x": {"deep": [[[[1]]]]}})");
  const VaroreDezVocab vocab = VaroreDezVocab::load(dir / "vocab.json");
  EXPECT_EQ(vocab.map(), (VaroreDezVocab::Map{{"a", 5}, {"g", -4}, {"\u00e9", 40}, {"\"", 41}}));
  // é spelled as e + combining acute is one character and the same key; the bare e is not in it.
  EXPECT_EQ(vocab.encode("ae\u0301g"), (Ids{0, 5, 40, -4, 0}));
  EXPECT_EQ(vocab.encode(""), (Ids{0, 0}));
  // Characters the vocabulary lacks are dropped silently, with no placeholder, so the ids can be
  // fewer than the characters.
  EXPECT_EQ(vocab.encode("zzz"), (Ids{0, 0}));
}

TEST(VaroreDezVocab, RefusesMissingAndMalformedFiles) {
  vesk::testing::TempDir dir;
  // The space in the folder name checks that the path appears in the messages as it is, without
  // quoting or escaping.
  const fs::path folder = dir / "with spaces";
  fs::create_directories(folder);
  EXPECT_EQ(failure([&] { VaroreDezVocab::load(folder / "vocab.json"); }),
            "VaroreDez vocab.json not found at " + (folder / "vocab.json").string() + ".");
  writeText(folder / "vocab.json", "[1, 2]");
  EXPECT_EQ(
      failure([&] { VaroreDezVocab::load(folder / "vocab.json"); }),
      "VaroreDez vocab.json at " + (folder / "vocab.json").string() + " is malformed: expected top-level JSON object");
  // A bare number or string is valid JSON, yet it ends in the same parse_error as cut-off text.
  // The array above gets further and is refused with a message that names the file.
  for (const char* text : {"42", "\"a\"", "{\"a\": ", ""}) {
    writeText(folder / "vocab.json", text);
    EXPECT_THROW(VaroreDezVocab::load(folder / "vocab.json"), nlohmann::json::parse_error) << text;
  }
}

// 510 characters and the two framing zeros make exactly 512 ids.
TEST(VaroreDezVocab, EncodesAtMost510Characters) {
  const VaroreDezVocab vocab({{"a", 1}});
  const Ids ids = vocab.encode(std::string(510, 'a'));
  EXPECT_EQ(ids.size(), 512u);
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), 0);
  try {
    // "q" is not in this vocabulary, so the limit applies to the characters given, before unknown
    // ones are dropped.
    vocab.encode(std::string(511, 'q'));
    FAIL();
  } catch (const VaroreDezError& error) {
    EXPECT_EQ(error.kind(), VaroreDezError::Kind::phonemeSequenceTooLong);
    EXPECT_STREQ(error.what(), "VaroreDez phoneme sequence has 511 characters (max 510).");
  }
}

// The row is the character count minus one, held within 0 to 509: a count of 2 reads row 1, and
// both 510 and 9999 read row 509. A count of 0 shares row 0 with a count of 1.
TEST(VaroreDezVoicePack, LoadsAndSlicesRowsByCharacterCount) {
  vesk::testing::TempDir dir;
  corvane::standin::writeVaroreDezVoice(dir / "v.bin", 0.25f, 1.5f);
  const VaroreDezVoicePack pack = VaroreDezVoicePack::load(dir / "v.bin");
  for (const auto& [count, row] : {std::pair{0LL, 0}, {1LL, 0}, {2LL, 1}, {510LL, 509}, {9999LL, 509}}) {
    const VaroreDezVoicePack::Style style = pack.slice(count);
    // The sizes are asserted because the checks below index into the vectors.
    ASSERT_EQ(style.styleS.size(), 128u);
    ASSERT_EQ(style.styleTimbre.size(), 128u);
    EXPECT_EQ(style.styleTimbre[0], corvane::standin::varoreDezTimbre(0.25f, row + 1)) << count;
    EXPECT_EQ(style.styleS[0], 1.5f);
    EXPECT_EQ(style.styleTimbre[1], 0.0f);
  }
}

// A pack is 510 rows of 256 floats: 130560 elements, 522240 bytes. One byte more fails the check
// for whole floats; four bytes fewer pass that check and fail the element count with 130559.
TEST(VaroreDezVoicePack, RefusesFilesOfTheWrongSize) {
  vesk::testing::TempDir dir;
  EXPECT_EQ(failure([&] { VaroreDezVoicePack::load(dir / "none.bin"); }),
            "VaroreDez voice pack not found at " + (dir / "none.bin").string() + ".");
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {0, "expected 130560 fp32 elements, got 0"},
      {522241, "file size 522241 is not a multiple of sizeof(Float)=4"},
      {522236, "expected 130560 fp32 elements, got 130559"},
  };
  for (const auto& [size, detail] : cases) {
    writeText(dir / "v.bin", std::string(size, '\0'));
    EXPECT_EQ(failure([&] { VaroreDezVoicePack::load(dir / "v.bin"); }), "VaroreDez voice pack is invalid: " + detail);
  }
  // The constructor makes the same count check, so a pack built in memory cannot have the wrong
  // shape either.
  EXPECT_EQ(failure([] { VaroreDezVoicePack(std::vector<float>(3)); }),
            "VaroreDez voice pack is invalid: expected 130560 fp32 elements, got 3");
}

// A FIFO or a folder where the voice file belongs is refused without being opened: a
// FIFO would block the load until something wrote to it.
TEST(VaroreDezVoicePack, RefusesWhatIsNotARegularFile) {
  vesk::testing::TempDir dir;
  const fs::path file = dir / "v.bin";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  {
    // The block ends the release's life before the FIFO is removed and a folder takes its path.
    const vesk::testing::FifoRelease release(file, vesk::testing::patience);
    EXPECT_EQ(failure([&] { VaroreDezVoicePack::load(file); }),
              "VaroreDez voice pack is invalid: " + file.string() + " is a FIFO, not a regular file");
    // Still unreleased after the load, so the refusal came by itself and not because something
    // freed a blocked open.
    EXPECT_FALSE(release.released());
  }
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(failure([&] { VaroreDezVoicePack::load(file); }),
            "VaroreDez voice pack is invalid: " + file.string() + " is a folder, not a regular file");
}

TEST(VaroreDezVoicePack, RefusesStylesThatAreNotFiniteNamingTheFile) {
  vesk::testing::TempDir dir;
  for (const auto& [value, what] : {std::pair{std::numeric_limits<float>::quiet_NaN(), "NaN"},
                                    {-std::numeric_limits<float>::infinity(), "an infinity"}}) {
    std::vector<float> storage(VaroreDezVoicePack::elementCount, 0.5f);
    // Rows are 256 wide and counted from zero, so element 968 is row 3, column 200.
    storage[3 * 256 + 200] = value;
    // A second bad value in the very last element shows that the message names the first one
    // found.
    storage.back() = value;
    writeText(dir / "v.bin", std::string(reinterpret_cast<const char*>(storage.data()), VaroreDezVoicePack::fileBytes));
    EXPECT_EQ(
        failure([&] { VaroreDezVoicePack::load(dir / "v.bin"); }),
        "VaroreDez voice pack is invalid: " + (dir / "v.bin").string() + " holds " + what + " at row 3, column 200");
  }
}

}  // namespace
