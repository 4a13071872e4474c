/*
 * Checks StyleTTS2Manager from model loading to finished samples, using scripted models whose
 * waveform spells out the token ids they were given. The fixture keeps a reference WAV and a
 * models root in a temporary directory, apart from the default root that holds the lexicon cache.
 * Tests drive the manager through initialize, synthesis and cleanup, and judge it by samples
 * decoded back into ids, by counted log lines and by error text. Log counts add up within a test,
 * so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/TTS/Shared/PhonemeChunker.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "Corvane/TTS/StyleTTS2/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Corvane/tests/TTS/StyleTTS2/StyleTTS2TestSupport.hpp"
#include "tests/support/LogCapture.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using styletts2test::failure;
using styletts2test::StyleTTS2HubTest;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the file
// can be read as soon as this returns.
void writeStyleWav(const fs::path& path, const std::vector<float>& samples, double rate) {
  const std::vector<std::uint8_t> bytes = AudioWAV::data(samples, rate, false);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The models go to their own root; the reference is half a second of a 16 kHz tone.
class StyleTTS2ManagerTest : public StyleTTS2HubTest {
 protected:
  // Runs anew for each test, since gtest builds a fresh fixture. The rate is deliberately unlike
  // the 24 kHz of the models: 8000 samples at 16 kHz become about 12000 once resampled.
  StyleTTS2ManagerTest() {
    std::vector<float> tone(8000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.4f * std::sin(0.2f * static_cast<float>(i));
    writeStyleWav(reference(), tone, 16000);
  }
  fs::path models() const { return dir.path() / "models"; }
  fs::path reference() const { return dir.path() / "reference.wav"; }
  // One such log line appears per utterance that reaches the models, so the count tells how many
  // chunks were spoken and stays 0 when nothing ran.
  long alignments() const { return vesk::testing::countLinesStartingWith("", "StyleTTS2 alignment: "); }
};

TEST_F(StyleTTS2ManagerTest, TurnsAParagraphIntoAWavThroughTheStandIns) {
  StyleTTS2Manager manager(models(), MLComputeUnits::cpuOnly);
  EXPECT_FALSE(manager.isAvailable());
  manager.initialize();
  // The repeated call must change nothing: the load line counted below would otherwise show up
  // twice.
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_EQ(vesk::testing::countLinesStartingWith("", "Loaded text_encoder_fp16.mlmodelc"), 1);
  EXPECT_TRUE(log.anyContains(": 2 lower entries, 4 case-sensitive entries"));
  EXPECT_TRUE(log.contains("StyleTTS2 ready (compute units: cpuOnly)"));

  // Thirty "hello world," come to 419 phoneme characters: two chunks, spoken with one
  // reference and joined end to end.
  std::string paragraph;
  // Each repeat phonemizes to 13 characters, and 29 spaces join them: 30 * 13 + 29 = 419, which is
  // more than the 255 that fit one chunk.
  for (int i = 0; i < 30; ++i) paragraph += "Hello world, ";
  const std::vector<float> samples = manager.synthesize(paragraph, reference(), {.noiseSeed = 3});
  EXPECT_EQ(alignments(), 2);
  const auto mel = manager.referenceMel(reference());
  // Half a second at 24 kHz is 12000 samples; a hop of 300 gives 40 steps plus one, so 41 frames.
  EXPECT_EQ(mel.frames, 24000 / 2 / 300 + 1);
  std::string phonemes;
  for (int i = 0; i < 30; ++i) phonemes += std::string(i ? " " : "") + "həloʊ wɜɹld ,";
  std::vector<float> expected;
  // The limit is 255 because encoding with true puts one more id with the chunk, which makes 256,
  // the largest bucket.
  for (const std::string& chunk : PhonemeChunker::chunk(phonemes, 255, PhonemeChunker::defaultBoundaryPunctuation())) {
    const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
    // The same seed goes to every chunk, as in the paragraph call above. A seed that moved on from
    // chunk to chunk would break the exact comparison of samples below.
    const auto spoken = manager.synthesizeTokens(ids, mel.mel, mel.frames, {.noiseSeed = 3});
    expected.insert(expected.end(), spoken.begin(), spoken.end());
  }
  EXPECT_EQ(samples.size(), expected.size());
  EXPECT_EQ(samples, expected);
  const auto blocks = standin::decodeStyleTTS2Audio(samples);
  const auto hello = StyleTTS2TextCleaner::encode("həloʊ", true);
  ASSERT_GT(blocks.size(), 20u);
  std::vector<int> opening;
  // Runs merge equal neighbours, so this comparison needs a word without doubled symbols. The five
  // symbols of the first word and the extra id give six runs.
  for (const auto& run : standin::styleTTS2Runs(blocks)) opening.push_back(run.first);
  EXPECT_EQ(std::vector<int>(opening.begin(), opening.begin() + 6), std::vector<int>(hello.begin(), hello.end()));

  // As WAV bytes: 16-bit mono at 24 kHz, read back by the audio reader.
  writeStyleWav(dir.path() / "paragraph.wav", samples, 24000);
  const std::vector<float> readBack = AudioConverter(24000.0).resampleAudioFile(dir.path() / "paragraph.wav");
  // Stops here on a mismatch, because the loop below indexes both vectors by the same position.
  ASSERT_EQ(readBack.size(), samples.size());
  // One 16-bit step is about 3e-5, well inside the tolerance. The stride of 997 leaves remainder 2
  // when divided by 5, so the checks rotate through all five positions of the repeating sample
  // pattern.
  for (std::size_t i = 0; i < samples.size(); i += 997) EXPECT_NEAR(readBack[i], samples[i], 1e-4f) << i;

  // An IPA string is one utterance: past the largest bucket it fails instead of being cut.
  EXPECT_EQ(manager.synthesizeIpa("həloʊ", reference()), manager.synthesizeTokens(hello, reference()));
  try {
    manager.synthesizeIpa(std::string(300, 'a'), reference());
    FAIL() << "no error";
  } catch (const StyleTTS2Error& error) {
    // The message carries the token count, not the character count: 300 characters and the extra
    // id make 301, above 256.
    EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::noBucketAvailable);
    EXPECT_EQ(error.message(), "301");
  }

  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  // A manager can be used again after cleanup, but the models have to be loaded afresh, which
  // raises the load count from 1 to 2.
  manager.initialize();
  EXPECT_EQ(vesk::testing::countLinesStartingWith("", "Loaded text_encoder_fp16.mlmodelc"), 2);
  EXPECT_EQ(manager.synthesize("hello", reference()).empty(), false);
}

TEST_F(StyleTTS2ManagerTest, BlankTextRunsNoModelAndCallsBeforeInitializeFail) {
  StyleTTS2Manager manager(models(), MLComputeUnits::cpuOnly);
  const std::string notInitialized = StyleTTS2Error::notInitialized().what();
  const std::vector<std::int32_t> ids{0, 50};
  EXPECT_EQ(failure([&] { manager.synthesize("hello", reference()); }), notInitialized);
  EXPECT_EQ(failure([&] { manager.synthesizeIpa("h", reference()); }), notInitialized);
  EXPECT_EQ(failure([&] { manager.synthesizeTokens(ids, reference()); }), notInitialized);
  // Eighty values and one frame form a complete mel of the smallest size, so its shape gives no
  // other reason to fail.
  EXPECT_EQ(failure([&] { manager.synthesizeTokens(ids, std::vector<float>(80), 1); }), notInitialized);
  EXPECT_EQ(failure([&] { manager.referenceMel(reference()); }), notInitialized);

  manager.initialize();
  // Nothing to say: no sound and no model call, not even the reference is read.
  EXPECT_TRUE(manager.synthesize(" \n ", dir.path() / "missing.wav").empty());
  EXPECT_TRUE(manager.synthesizeIpa("", dir.path() / "missing.wav").empty());
  EXPECT_EQ(alignments(), 0);

  // The same missing file that blank text never touched is an error once there is a word to speak.
  const std::string unreadable = failure([&] { manager.synthesize("hello", dir.path() / "missing.wav"); });
  EXPECT_TRUE(unreadable.starts_with("StyleTTS2 reference audio could not be loaded: ")) << unreadable;
  EXPECT_EQ(failure([&] { manager.synthesize("ABCDEFG", reference()); }),
            "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='ABCDEFG')");
}

TEST_F(StyleTTS2ManagerTest, ReadsWordsWithTheModelFromTheChosenRootWhenTheLexiconFails) {
  // A lexicon that does not decode only costs the lexicon.
  fs::create_directories(defaultRoot() / "kokoro");
  // The directory has to exist first, as a stream does not create it. The broken file must be in
  // place before the manager is created, because the cache is read during creation.
  std::ofstream(defaultRoot() / "kokoro" / "us_lexicon_cache.json") << "{not json";
  // The returned manager is ready to use: synthesize is called on it below without a separate
  // initialize.
  const auto manager = StyleTTS2Manager::downloadAndCreate(models(), MLComputeUnits::cpuOnly);
  EXPECT_TRUE(log.anyContains("Lexicon cache load failed (Processing failed: Failed to load lexicon cache: "));
  EXPECT_TRUE(log.anyContains("; falling back to G2P-only path"));
  // The word model came into the chosen root and loaded from there: words resolve through it.
  EXPECT_TRUE(fs::exists(models() / "kokoro" / "G2PDecoder.mlmodelc"));
  EXPECT_FALSE(fs::exists(defaultRoot() / "kokoro" / "G2PDecoder.mlmodelc"));
  const auto blocks = standin::decodeStyleTTS2Audio(manager->synthesize("cab", reference()));
  EXPECT_FALSE(log.anyContains("G2P failed"));
  std::vector<int> ids;
  for (const auto& run : standin::styleTTS2Runs(blocks)) ids.push_back(run.first);
  const auto cab = StyleTTS2TextCleaner::encode("cab", true);
  // Compares the extra id and the first two symbols; what follows them is left open.
  EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 3), std::vector<int>(cab.begin(), cab.begin() + 3));

  // A lexicon that cannot be fetched fails the initialization, with the store kept.
  fs::remove(defaultRoot() / "kokoro" / "us_lexicon_cache.json");
  // With the cached file gone, the lexicon has to be requested again. Eight scripted 404 answers
  // keep repeated requests failing too.
  hub.script(styletts2test::kokoroRepository, "us_lexicon_cache.json",
             std::vector(8, vesk::testing::LocalHub::Action::statusCode(404)));
  StyleTTS2Manager second(models(), MLComputeUnits::cpuOnly);
  EXPECT_TRUE(failure([&] { second.initialize(); }).starts_with("StyleTTS2 download failed: us_lexicon_cache.json: "));
  EXPECT_FALSE(second.isAvailable());
}

}  // namespace
}  // namespace corvane
