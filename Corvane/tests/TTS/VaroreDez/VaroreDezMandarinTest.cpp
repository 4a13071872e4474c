/*
 * Tests the Mandarin path from hanzi to Bopomofo with tone digits and on to audio. The fixture
 * writes small binary pinyin dictionaries and a polyphone model, but leaves out the segmenter
 * tables and the polyphone text files, so the pipeline starts with the dictionaries alone. Most
 * tests go through the manager, which builds the pipeline when text with hanzi first arrives. The
 * last one adds the optional files and drives the model store directly, to see which parts were
 * loaded and which were left out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Corvane/TTS/VaroreDez/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezManager.hpp"
#include "Corvane/tests/TTS/VaroreDez/VaroreDezTestSupport.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"
#include "tests/support/CompiledModel.hpp"

namespace {

using namespace corvane;
using namespace corvane::varoredeztest;
namespace fs = std::filesystem;

// One count byte, then for each reading a length byte and its UTF-8 text. Lengths are in bytes:
// "nǐ" alone gives 01 03, then the three bytes of the text. Counts and lengths must fit in one
// byte.
std::string readingList(const std::vector<std::string>& readings) {
  std::string out(1, static_cast<char>(readings.size()));
  for (const auto& reading : readings) out += static_cast<char>(reading.size()) + reading;
  return out;
}

std::string singleRecord(std::uint32_t codePoint, const std::vector<std::string>& readings) {
  std::string out;
  // The code point goes out as four bytes, lowest first: 0x4F60 becomes 60 4F 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(codePoint >> (8 * i) & 0xFF);
  return out + readingList(readings);
}

std::string phraseRecord(const std::string& key, const std::vector<std::string>& readings) {
  // The key's byte length takes two bytes, lowest first, so "你好" with six bytes starts with 06 00.
  // The braces build a string of these two characters; parentheses would mean a repeat count and a
  // fill character.
  return std::string{static_cast<char>(key.size() & 0xFF), static_cast<char>(key.size() >> 8)} + key +
         readingList(readings);
}

// Creates the parent folders first, since std::ofstream does not, and replaces an existing file.
// The last test relies on that to overwrite a good table.
void writeBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class VaroreDezMandarinTest : public corvane::testing::TemporaryHomeTest {
 protected:
  void SetUp() override {
    ModelHub::setOfflineMode(true);
    folder = writeVariantFolder(models(), VaroreDezVariant::mandarin);
    // The model alone does not switch the polyphone step on: without vocab.txt and
    // POLYPHONIC_CHARS.txt the pipeline reports g2pw=off.
    vesk::testing::writeCompiledModel(folder / "g2pw" / "g2pw.mlmodelc", standin::polyphoneGraph(2));
    // 你 nǐ, 好 hǎo, and the phrase 你好.
    writeBytes(folder / "g2p" / "pinyin_single.bin",
               singleRecord(0x4F60, {"n\u01D0"}) + singleRecord(0x597D, {"h\u01CEo", "h\u00E0o"}));
    writeBytes(folder / "g2p" / "pinyin_phrases.bin", phraseRecord("你好", {"n\u01D0", "h\u01CEo"}));
  }
  fs::path models() const { return dir.path() / "models"; }
  std::unique_ptr<VaroreDezManager> manager() const {
    return std::make_unique<VaroreDezManager>(
        VaroreDezVariant::mandarin,
        VaroreDezManagerOptions{.directory = models(), .computeUnits = VaroreDezComputeUnits::cpuOnly()});
  }
  fs::path folder;
};

TEST_F(VaroreDezMandarinTest, HanziBecomeMandarinPhonemesAndANormalizedWav) {
  const auto mandarin = manager();
  EXPECT_EQ(mandarin->defaultVoice(), "zf_001");
  // Third-tone sandhi: nǐ hǎo is spoken ní hǎo.
  EXPECT_EQ(mandarin->phonemes("你好"), "ㄋㄧ2ㄏㄠ3");
  // Full-width marks come out as their ASCII forms, and the tone change is applied within each
  // phrase between them.
  EXPECT_EQ(mandarin->phonemes("你好，你好。你好！"), "ㄋㄧ2ㄏㄠ3,ㄋㄧ2ㄏㄠ3.ㄋㄧ2ㄏㄠ3!");
  // Without the optional tables and polyphone files (the hub is offline) the dictionaries serve alone.
  EXPECT_TRUE(log.contains("Loaded Mandarin G2P (phrases=1, singles=2, jieba=false, g2pw=off)"));

  const VaroreDezSynthesisResult result = mandarin->synthesizeDetailed("你好");
  const auto runs = standin::decodeVaroreDezAudio(result.samples);
  std::vector<int> ids;
  for (const auto& run : runs) ids.push_back(run.id);
  // The six symbols of ㄋㄧ2ㄏㄠ3, tone digits included, become ids 40 to 45 between the two boundary
  // ids.
  EXPECT_EQ(ids, (std::vector<int>{0, 40, 41, 42, 43, 44, 45, 0}));
  // runs[0] is the boundary, so this is the first sound. The 6 is the character count that picks
  // the style row.
  EXPECT_NEAR(runs[1].timbre, standin::varoreDezTimbre(heartCode, 6), 2e-3);
  const std::vector<std::uint8_t> wav = mandarin->synthesize("你好");
  std::int16_t largest = 0;
  // The samples start at byte 44, after the header, as 16-bit values with the low byte first. The
  // bound i + 1 keeps the second byte inside the buffer.
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
    largest = std::max<std::int16_t>(largest, static_cast<std::int16_t>(std::abs(wav[i] | (wav[i + 1] << 8))));
  EXPECT_EQ(largest, 32767);  // peak-normalized
}

TEST_F(VaroreDezMandarinTest, TextWithoutHanziIsTakenForPhonemes) {
  const auto mandarin = manager();
  // Bopomofo contains no hanzi, so it passes through unchanged.
  EXPECT_EQ(mandarin->phonemes("ㄋㄧ2"), "ㄋㄧ2");
  EXPECT_FALSE(log.anyContains("Loaded Mandarin G2P"));  // the pipeline was never built
}

TEST_F(VaroreDezMandarinTest, CustomLexiconIsKeptBeforeThePipelineAndAcrossCleanup) {
  const auto mandarin = manager();
  // Set before the pipeline exists, so the manager has to hold the lexicon and hand it over when
  // it builds one. The "@" marks the phonemes in the entry and is not part of the result.
  mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::parse("你好 @ㄏㄠ3"));
  EXPECT_EQ(mandarin->phonemes("你好"), "ㄏㄠ3");
  mandarin->cleanup();
  EXPECT_EQ(mandarin->phonemes("你好"), "ㄏㄠ3");
  mandarin->setMandarinCustomLexicon(MandarinCustomLexicon::empty());  // the built pipeline follows at once
  EXPECT_EQ(mandarin->phonemes("你好"), "ㄋㄧ2ㄏㄠ3");
  // The longer text no longer shows a trace of the custom entry either.
  EXPECT_EQ(mandarin->phonemes("你好，你好。你好！"), "ㄋㄧ2ㄏㄠ3,ㄋㄧ2ㄏㄠ3.ㄋㄧ2ㄏㄠ3!");
}

TEST_F(VaroreDezMandarinTest, UsesTheSegmenterAndPolyphoneModelWhenTheirFilesAreThere) {
  // Equal scores throughout: the test is about loading the tables, not about the segmentation they
  // give.
  const MandarinJiebaHmmTables::Scores flat{-1.0, -1.0, -1.0, -1.0};
  const MandarinJiebaHmmTables tables(flat, {flat, flat, flat, flat}, {{"你", flat}, {"好", flat}});
  const auto encoded = tables.encoded();
  writeBytes(folder / "g2p" / "jieba_hmm_start.bin", encoded.start);
  writeBytes(folder / "g2p" / "jieba_hmm_trans.bin", encoded.trans);
  writeBytes(folder / "g2p" / "jieba_hmm_emit.bin", encoded.emit);
  writeBytes(folder / "g2pw" / "vocab.txt", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n你\n好\n");
  // 好 is listed with two readings, which makes it a polyphonic character.
  writeBytes(folder / "g2pw" / "POLYPHONIC_CHARS.txt", "好 ㄏㄠˇ\n好 ㄏㄠˋ\n");
  VaroreDezModelStore store(models(), VaroreDezComputeUnits::cpuOnly(), VaroreDezVariant::mandarin);
  // The store refuses to build a pipeline before loadIfNeeded has run.
  EXPECT_EQ(failure([&] { store.mandarinG2PPipeline(); }),
            "VaroreDez model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");
  store.loadIfNeeded();
  const MandarinG2P pipeline = store.mandarinG2PPipeline();
  EXPECT_NE(pipeline.jiebaHmm(), nullptr);
  EXPECT_NE(pipeline.g2pw(), nullptr);
  EXPECT_TRUE(log.contains("Loaded jieba HMM tables (emit chars=2)"));
  EXPECT_TRUE(log.contains("Loaded Mandarin G2P (phrases=1, singles=2, jieba=true, g2pw=on)"));

  // Broken tables are logged and left out; the pipeline is still built.
  writeBytes(folder / "g2p" / "jieba_hmm_start.bin", "short");
  // cleanup discards the built pipeline, so the changed file is read again. loadIfNeeded has to
  // follow, or the next pipeline call would be refused as above.
  store.cleanup();
  store.loadIfNeeded();
  EXPECT_EQ(store.mandarinG2PPipeline().jiebaHmm(), nullptr);
  EXPECT_TRUE(log.anyContains("Jieba HMM tables failed to parse ("));

  // A polyphone model that does not fit (the English word encoder) is named and left
  // out: the readings come from the dictionaries alone.
  fs::remove_all(folder / "g2pw" / "g2pw.mlmodelc");
  // The old bundle is removed first so that none of its files remain mixed with the new model's.
  vesk::testing::writeCompiledModel(folder / "g2pw" / "g2pw.mlmodelc", standin::englishG2PEncoderGraph());
  store.cleanup();
  store.loadIfNeeded();
  EXPECT_EQ(store.mandarinG2PPipeline().g2pw(), nullptr);
  EXPECT_TRUE(
      log.anyContains("g2pW load failed (The model g2pw.mlmodelc does not fit what this build feeds it and "
                      "reads from it: it has no input \"attention_mask\""));
}

}  // namespace
