#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezError.hpp"
#include "Corvane/TTS/VaroreDez/VaroreDezManager.hpp"
#include "Corvane/tests/TTS/VaroreDez/VaroreDezTestSupport.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "tests/support/DesktopServices.hpp"

namespace {

using namespace corvane;
using namespace corvane::varoredeztest;
using Pairs = std::vector<std::pair<int, int>>;
namespace fs = std::filesystem;

// Both readers return this type, so the same checks run on either result.
struct Wav {
  std::vector<float> samples;
  double sampleRate = 0;
};

// The WAV bytes as the project's audio reader sees them.
Wav readWithAudioFile(const fs::path& file) {
  auto audio = platform::audio::AudioFile::openForReading(file);
  auto buffer = platform::audio::AudioPCMBuffer::create(audio.processingFormat(),
                                                        static_cast<platform::audio::AudioFrameCount>(audio.length()));
  audio.read(*buffer);
  // Channel 0 holds the whole recording only because the file is mono, which the check below
  // confirms.
  const float* samples = buffer->floatChannelData()[0];
  EXPECT_EQ(audio.processingFormat().channelCount, 1u);
  return {{samples, samples + buffer->frameLength()}, audio.processingFormat().sampleRate};
}

// The same bytes as sox reads them.
Wav readWithSox(const fs::path& file) {
  // The first sox run prints just the sample rate. The second decodes the file to headerless
  // 32-bit floats on standard output, which land in raw.
  std::string rate, raw;
  EXPECT_EQ(vesk::testing::runProgram({"sox", "--i", "-r", file.string()}, &rate), 0);
  EXPECT_EQ(
      vesk::testing::runProgram({"sox", file.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-"}, &raw), 0);
  // The division drops a trailing partial sample, and memcpy copies the bytes without assuming
  // that the string's buffer is aligned for floats.
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return {samples, std::stod(rate)};
}

// Largest magnitude on either side of zero; 0 for no samples.
float peak(const std::vector<float>& samples) {
  float largest = 0;
  for (const float sample : samples) largest = std::max(largest, std::abs(sample));
  return largest;
}

class VaroreDezManagerTest : public corvane::testing::TemporaryHomeTest {
 protected:
  // Offline, a file that a test has not written cannot be fetched, so its absence can be tested.
  void SetUp() override { ModelHub::setOfflineMode(true); }

  fs::path models() const { return dir.path() / "models"; }
  fs::path kokoroFolder() const { return dir.path() / ".cache" / "corvane" / "Models" / "kokoro"; }

  // The shared word model and an English lexicon in the default Kokoro folder.
  void writeEnglishFrontEnd() {
    // The word model goes first: std::ofstream creates no directories, so the folder has to exist
    // before the lexicon is written.
    standin::writeEnglishG2P(kokoroFolder());
    // "us" is a lower-case entry while U and S are case-sensitive ones, so a text with "US" shows
    // which of the two wins. "cat" is in neither table and has to come from the word model.
    std::ofstream(kokoroFolder() / "us_lexicon_cache.json")
        << R"({"lower": {"hello": ["h", "e", "l", "o"], "world": ["w", "o", "r", "l", "d"], "us": ["u", "z"]},
               "caseSensitive": {"U": ["j", "u"], "S": ["e", "s"], "A": ["e", "i"], "I": ["a", "i"]}})";
  }

  // Writes the variant's folder before building the manager. The models are not loaded here; that
  // is left to initialize or to the first use.
  std::unique_ptr<VaroreDezManager> manager(VaroreDezVariant variant) {
    writeVariantFolder(models(), variant);
    return std::make_unique<VaroreDezManager>(
        variant, VaroreDezManagerOptions{.directory = models(), .computeUnits = VaroreDezComputeUnits::cpuOnly()});
  }

  // The runs the phonemes should give: the boundary, one run per known character, the boundary.
  static Pairs expectedRuns(const std::string& phonemes, float speed = 1) {
    const auto vocabulary = testVocabulary();
    Pairs runs{{0, 0}};
    // Walks characters, not bytes, because a phoneme may take several bytes in UTF-8. A character
    // outside the vocabulary gives no run.
    for (const std::string& character : StringUtils::characters(phonemes))
      if (const auto found = vocabulary.find(character); found != vocabulary.end()) runs.emplace_back(found->second, 0);
    runs.emplace_back(0, 0);
    // The frame count follows from the id. Id 4 gives 2 + 4 % 3 = 3 frames at speed 1, and at
    // speed 2 3 / 2 = 1.5, rounded to 2. The boundary id 0 gives 2 frames and then 1. No run falls
    // below one frame.
    for (auto& [id, frames] : runs) frames = std::max(1, static_cast<int>(std::round((2 + id % 3) / speed)));
    return runs;
  }

  fs::path save(const std::vector<std::uint8_t>& wav, const std::string& name) {
    const fs::path file = dir.path() / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    return file;
  }
};

TEST_F(VaroreDezManagerTest, EnglishTextBecomesAWavThatSaysItsPhonemesDurationsAndVoice) {
  writeEnglishFrontEnd();
  const auto english = manager(VaroreDezVariant::english);
  // The other tests of this fixture skip this call and let the first use load the models.
  english->initialize();
  EXPECT_TRUE(english->isAvailable());

  // Lexicon words with their marks; "US" spelled as letters; "cat" from the word model.
  const std::string phonemes = english->phonemes("  Hello, world. US cat ");
  EXPECT_EQ(phonemes, "helo, world. ju es /c//a//t/");

  const fs::path file = save(english->synthesize("Hello, world. US cat"), "english.wav");
  // The check through sox does not depend on the project's own audio code, so a mistake shared by
  // its writer and reader would still show.
  for (const Wav& wav : {readWithAudioFile(file), readWithSox(file)}) {
    EXPECT_EQ(wav.sampleRate, 24000);
    EXPECT_NEAR(peak(wav.samples), 1.0f, 1e-4);  // peak-normalized
    const auto runs = standin::decodeVaroreDezAudio(wav.samples);
    EXPECT_EQ(idsAndFrames(runs), expectedRuns(phonemes));
    // The default voice's row for a string of that many characters.
    const float timbre = standin::varoreDezTimbre(heartCode, StringUtils::characterCount(phonemes));
    // The phoneme string has 28 characters, counting spaces, marks and slashes. One style row
    // serves the whole string, so the boundary runs carry the same timbre as the sounds.
    for (const auto& run : runs) EXPECT_NEAR(run.timbre, timbre, 2e-3);
  }

  // A paragraph of three sentences.
  const std::string paragraph = "Hello, world. Hello world, hello. World, hello world.";
  const fs::path paragraphFile = save(english->synthesize(paragraph), "paragraph.wav");
  EXPECT_EQ(idsAndFrames(standin::decodeVaroreDezAudio(readWithSox(paragraphFile).samples)),
            expectedRuns("helo, world. helo world, helo. world, helo world."));

  // Another voice and speed reach their stages; the default voice stays.
  const VaroreDezSynthesisResult fast = english->synthesizeDetailed("hello", "other", 2);
  // These samples come straight from the detailed result, without a WAV in between. At speed 2 the
  // expected frame counts are halved and rounded.
  EXPECT_EQ(idsAndFrames(standin::decodeVaroreDezAudio(fast.samples)), expectedRuns("helo", 2));
  // "helo" has 4 characters, which picks the row, and the timbre has to be the other voice's.
  EXPECT_NEAR(standin::decodeVaroreDezAudio(fast.samples)[0].timbre, standin::varoreDezTimbre(otherCode, 4), 2e-3);
  EXPECT_EQ(english->defaultVoice(), "af_heart");
}

// The style row follows the length of the phoneme string, not the number of ids it encodes to. The
// second half checks that a custom lexicon takes effect on an already used manager.
TEST_F(VaroreDezManagerTest, StylesFollowThePhonemeCharacterCountAndCustomLexiconsApplyAtOnce) {
  writeEnglishFrontEnd();
  const auto english = manager(VaroreDezVariant::english);
  // "ab" and "a?" have two characters each, but the unknown mark encodes to no id.
  const auto known = english->synthesizeFromPhonemesDetailed("ab");
  const auto withUnknown = english->synthesizeFromPhonemesDetailed("a?");
  // The ids differ, so the equal timbre below cannot come from equal input.
  EXPECT_NE(known.encoderTokens, withUnknown.encoderTokens);
  EXPECT_FLOAT_EQ(standin::decodeVaroreDezAudio(known.samples)[0].timbre,
                  standin::decodeVaroreDezAudio(withUnknown.samples)[0].timbre);

  EXPECT_EQ(english->phonemes("hello"), "helo");
  english->setEnglishCustomLexicon({{"hello", "xy"}});
  EXPECT_EQ(english->phonemes("hello"), "xy");
  // Drops the loaded models, so the manager reports itself unavailable until a later call loads
  // them again.
  english->cleanup();
  EXPECT_FALSE(english->isAvailable());
  EXPECT_EQ(english->phonemes("hello"), "xy");  // the lexicon survives, the models reload
}

TEST_F(VaroreDezManagerTest, WithoutTheLexiconEveryWordGoesToTheWordModelAndEachCallTriesAgain) {
  standin::writeEnglishG2P(kokoroFolder());  // no lexicon file, and the hub is offline
  const auto english = manager(VaroreDezVariant::english);
  EXPECT_EQ(english->phonemes("hello"), "/h//e//l//l//o/");
  EXPECT_EQ(english->phonemes("hello"), "/h//e//l//l//o/");
  // Two calls, two messages: the failed lookup is not remembered. The count is taken before
  // synthesize below, which looks for the lexicon as well.
  EXPECT_EQ(vesk::testing::countLinesStartingWith("VaroreDezResourceDownloader", "English lexicon cache unavailable ("),
            2);
  EXPECT_FALSE(english->synthesize("hello").empty());
}

// Text is refused by both text entry points with the same message, while ready-made phonemes are
// spoken.
TEST_F(VaroreDezManagerTest, JapaneseTakesOnlyPhonemesAndIsNotNormalized) {
  const auto japanese = manager(VaroreDezVariant::japanese);
  const std::string message =
      "VaroreDez input processing failed: Japanese variant has no text G2P frontend; call "
      "synthesizeFromPhonemes(_:voice:speed:) with pre-computed IPA (see #698).";
  EXPECT_EQ(failure([&] { japanese->phonemes("konnichiwa"); }), message);
  EXPECT_EQ(failure([&] { japanese->synthesize("konnichiwa"); }), message);

  const fs::path file = save(japanese->synthesizeFromPhonemes("konichiwa"), "japanese.wav");
  const Wav wav = readWithSox(file);
  // Matching runs show that the phonemes went to the models as given, one run per character
  // between the two boundaries.
  EXPECT_EQ(idsAndFrames(standin::decodeVaroreDezAudio(wav.samples)), expectedRuns("konichiwa"));
  // A tone of 0.5 on the voice's level, as the tail gave it: no peak scaling.
  EXPECT_NEAR(peak(wav.samples), 0.5f + standin::varoreDezTimbre(heartCode, 9), 2e-3);
  EXPECT_EQ(japanese->defaultVoice(), "jf_alpha");
}

TEST_F(VaroreDezManagerTest, NothingToSpeakAndBadSpeedsAreRefused) {
  writeEnglishFrontEnd();
  const auto english = manager(VaroreDezVariant::english);
  // The calls are wrapped in lambdas so that each one runs inside failure. NaN has its own case
  // because a plain speed <= 0 comparison is false for it and would let it through.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { english->synthesize("   "); }, "(empty input)"},
      {[&] { english->synthesize("!!!"); }, "produced no phonemes for input '!!!'"},
      {[&] { english->synthesizeFromPhonemes(""); }, "(empty input)"},
      {[&] { english->synthesizeFromPhonemes("?!"); }, "no character of the phonemes '?!' is in the vocabulary"},
      {[&] { english->synthesize("hello", std::nullopt, 0); }, "speed must be a positive finite number, got 0.0"},
      {[&] { english->synthesizeFromPhonemes("ab", std::nullopt, -1); },
       "speed must be a positive finite number, got -1.0"},
      {[&] { english->synthesizeFromPhonemes("ab", std::nullopt, std::nanf("")); },
       "speed must be a positive finite number, got nan"},
  };
  for (const auto& [call, detail] : cases) EXPECT_EQ(failure(call), "VaroreDez input processing failed: " + detail);
}

}  // namespace
