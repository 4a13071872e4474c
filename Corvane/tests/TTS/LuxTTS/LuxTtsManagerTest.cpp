#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsG2p.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsManager.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsStandIns.hpp"
#include "Corvane/tests/TTS/LuxTTS/LuxTtsTestSupport.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

using luxtts_test::failure;

// The symbols of the readings below, with ids 1, 2, … in this order ("_" is 0).
const std::vector<std::string> symbols{"h", "ə", "l", "o", "ð", "e", "r", "w", "ɪ", "z", "n", "a", "s",
                                       "t", "d", "v", "θ", "i", "k", "m", "ˈ", " ", ",", ".", "!", "?"};

// One reading per word, so context does not change it. "three" is there for the digit in the
// paragraph, and the reading of "hmm" uses two symbols missing from the table above, so that it
// yields no ids at all.
const std::string lexicon =
    "hello\thəlˈo\n"
    "there\tðˈer\n"
    "the\tðə\n"
    "weather\twˈeðər\n"
    "is\tɪz\n"
    "nice\tnˈas\n"
    "today\ttədˈe\n"
    "and\tənd\n"
    "we\twi\n"
    "have\thˈav\n"
    "three\tθrˈi\n"
    "cats\tkˈats\n"
    "it\tɪt\n"
    "warm\twˈorm\n"
    "hmm\tχʁ\n";

// GoogleTest builds a new fixture for each test, so files that one test adds or changes are not
// seen by the next.
class LuxTtsManagerTest : public ::testing::Test {
 protected:
  LuxTtsManagerTest() {
    standin::writeLuxTtsRepository(models / "luxtts", "gpu", standin::luxTtsTokens(symbols));
    luxtts_test::write(dir / "lexicon.tsv.zz", luxtts_test::deflated(lexicon));
    luxtts_test::write(dir / "aux.json", nlohmann::json{{"phrases", nlohmann::json::object()},
                                                        {"homographs", nlohmann::json::object()},
                                                        {"flag_sets", nlohmann::json::object()},
                                                        {"letters", {{"a", "ˈe"}}}}
                                             .dump());
    writePrompt(promptFile, 48000, 2, 48000);
  }

  // A prompt of two tones, `channels` alike.
  static void writePrompt(const fs::path& path, double rate, std::uint32_t channels, std::size_t frames) {
    using namespace platform::audio;
    AudioFile file = AudioFile::createForWriting(path, {.type = AudioFileType::wav,
                                                        .encoding = AudioFileEncoding::float32,
                                                        .sampleRate = rate,
                                                        .channelCount = channels});
    const auto buffer =
        AudioPCMBuffer::create(AudioFormat::standard(rate, channels), static_cast<AudioFrameCount>(frames));
    // Both channels carry the same signal, so averaging them gives it back unchanged. The two
    // sines add up to at most 0.3, well inside full scale.
    for (std::uint32_t channel = 0; channel < channels; ++channel)
      for (std::size_t i = 0; i < frames; ++i)
        buffer->floatChannelData()[channel][i] =
            static_cast<float>(0.15 * (std::sin(2 * std::numbers::pi * 220 * i / rate) +
                                       std::sin(2 * std::numbers::pi * 1330 * i / rate)));
    buffer->setFrameLength(static_cast<AudioFrameCount>(frames));
    file.write(*buffer);
    file.close();
  }

  // The engine comes back uninitialized; a test calls initialize() before synthesis. Without
  // pronunciation files the manager is left to look for the bundled ones.
  LuxTtsManager manager(bool withPronunciation = true) const {
    return LuxTtsManager(
        models, "gpu", MLComputeUnits::cpuOnly,
        withPronunciation ? std::optional(LuxTtsManager::PronunciationFiles{dir / "lexicon.tsv.zz", dir / "aux.json"})
                          : std::nullopt);
  }

  // Turns phonemes into ids without the engine's tokenizer, as an independent expectation. Symbols
  // not in the table are dropped, and ids start at 1 because 0 belongs to "_". For example "hə"
  // gives 1, 2.
  std::vector<std::int64_t> ids(const std::string& phonemes) const {
    std::vector<std::int64_t> result;
    for (std::size_t at = 0; at < phonemes.size();) {
      // Takes one whole UTF-8 character: continuation bytes have 10 as their top bits. "ə" is two
      // bytes but one symbol.
      std::size_t length = 1;
      while (at + length < phonemes.size() && (phonemes[at + length] & 0xC0) == 0x80) ++length;
      const auto found = std::find(symbols.begin(), symbols.end(), phonemes.substr(at, length));
      if (found != symbols.end()) result.push_back(found - symbols.begin() + 1);
      at += length;
    }
    return result;
  }

  // Declared before the two paths, which are initialized from it in declaration order.
  vesk::testing::TempDir dir;
  fs::path models = dir / "models";
  fs::path promptFile = dir / "prompt.wav";  // 1 s at 48 kHz, two channels
};

TEST_F(LuxTtsManagerTest, AParagraphBecomesAValidWave) {
  const std::string paragraph = "Hello there. The weather is nice today, and we have 3 cats! Is it warm?";
  const std::string transcript = "The weather is nice.";
  LuxTtsManager engine = manager();
  engine.initialize();
  const LuxTtsSynthesisResult result = engine.synthesize(paragraph, promptFile, transcript);

  // The road the manager takes, spelled out: phonemes, ids, frames per token.
  const LuxTtsG2p g2p(dir / "lexicon.tsv.zz", dir / "aux.json");
  const std::vector<std::int64_t> textIds = ids(g2p.phonemize(paragraph));
  const std::vector<std::int64_t> promptIds = ids(g2p.phonemize(transcript));
  EXPECT_NE(g2p.phonemize(paragraph).find("θrˈi"), std::string::npos);  // "3" read as "three"
  // One second is 24000 samples at that rate, and (24000 + 128) / 256 rounds down to 94 frames.
  EXPECT_EQ(result.promptFrames, 94);                                   // mixed down and resampled to 24 kHz
  // The text gets as many frames per id as the prompt has, rounded up as a whole and not per id.
  const auto generated = static_cast<std::int64_t>(
      std::ceil(94.0 / static_cast<double>(promptIds.size()) * static_cast<double>(textIds.size())));
  EXPECT_EQ(result.generatedFrames, generated);
  // Prompt ids come first, then the text's, in one sequence that shares out the feature frames
  // evenly.
  std::vector<std::int64_t> all = promptIds;
  all.insert(all.end(), textIds.begin(), textIds.end());
  const std::int64_t perToken = result.featuresLength / static_cast<std::int64_t>(all.size());
  const auto frames = standin::decodeLuxTtsAudio(result.samples);
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(generated - 1));
  for (std::size_t j = 0; j < frames.size(); ++j) {
    // Output frame j lies 94 prompt frames into the features, hence the offset before dividing.
    // Frames past the last token decode as -1.
    const std::size_t token = static_cast<std::size_t>((94 + static_cast<std::int64_t>(j)) / perToken);
    EXPECT_EQ(frames[j].id, token < all.size() ? all[token] : -1) << j;
  }

  // A WAV image that reads back as 48 kHz mono with every sample.
  const std::vector<std::uint8_t> wav = AudioWAV::data(result.samples, result.sampleRate, false);
  luxtts_test::write(dir / "paragraph.wav", std::string(wav.begin(), wav.end()));
  auto file = platform::audio::AudioFile::openForReading(dir / "paragraph.wav");
  EXPECT_EQ(file.processingFormat().sampleRate, 48000);
  EXPECT_EQ(file.processingFormat().channelCount, 1u);
  ASSERT_EQ(file.length(), static_cast<std::int64_t>(result.samples.size()));
  const auto buffer = platform::audio::AudioPCMBuffer::create(
      file.processingFormat(), static_cast<platform::audio::AudioFrameCount>(file.length()));
  file.read(*buffer);
  // Compares every 997th sample; the tolerance leaves room for rounding in the WAV image.
  for (std::size_t i = 0; i < result.samples.size(); i += 997)
    EXPECT_NEAR(buffer->floatChannelData()[0][i], result.samples[i], 1.0 / 16384) << i;

  // A second run gives identical samples, so synthesis must neither draw fresh random noise nor
  // carry state over from the first.
  EXPECT_EQ(engine.synthesize(paragraph, promptFile, transcript).samples, result.samples);
}

TEST_F(LuxTtsManagerTest, EachRoadNeedsWhatItUsesAndNothingMore) {
  vesk::testing::LogCapture log;
  LuxTtsManager engine = manager(false);  // no pronunciation resources anywhere
  const std::string notInitialized = "LuxTTS is not initialized. Call initialize() first.";
  // This engine also lacks pronunciation files, yet the missing initialize() is what gets
  // reported, so that check comes first. Nothing has been logged by then either.
  EXPECT_EQ(failure([&] { engine.synthesize("hello", promptFile, "the"); }), notInitialized);
  EXPECT_EQ(failure([&] { engine.synthesizePhonemes("hə", promptFile, "ðə"); }), notInitialized);
  EXPECT_EQ(failure([&] { engine.synthesizeTokenIds({1}, promptFile, {2}); }), notInitialized);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(engine.isAvailable());

  // The second call must do nothing: both log lines below are expected once.
  engine.initialize();
  engine.initialize();
  EXPECT_EQ(vesk::testing::countLinesStartingWith("LuxTtsManager", "LuxTTS ready (variant: gpu)"), 1);
  EXPECT_EQ(vesk::testing::countLinesStartingWith("LuxTtsModelStore", "Loading LuxTTS CoreML models (gpu/)"), 1);
  // Only the text road needs the G2P, so its absence shows up here and not in initialize(). The
  // two calls below start from phonemes or ids and succeed.
  EXPECT_EQ(failure([&] { engine.synthesize("hello", promptFile, "the"); }),
            "LuxTTS tokenizer failure: bundled G2P resources missing");
  EXPECT_EQ(engine.synthesizePhonemes("həlˈo ðˈer", promptFile, "ðə wˈeðər").promptFrames, 94);
  // 94 prompt frames over 2 prompt ids make 47 per id, and 4 text ids give 188.
  EXPECT_EQ(engine.synthesizeTokenIds({1, 2, 3, 4}, promptFile, {5, 6}).generatedFrames, 188);

  // The prompt file is read before the ids are looked at.
  const fs::path missing = dir / "missing.wav";
  const std::string unreadable = failure([&] { engine.synthesizePhonemes("hə", missing, ""); });
  EXPECT_TRUE(unreadable.starts_with("LuxTTS prompt audio invalid: cannot load " + missing.string() + ": "))
      << unreadable;
  EXPECT_EQ(failure([&] { engine.synthesizePhonemes("hə", promptFile, ""); }),
            "LuxTTS tokenizer failure: prompt produced no tokens");

  // Cleanup returns the engine to its uninitialized state, from which initialize() can load it
  // again.
  engine.cleanup();
  EXPECT_FALSE(engine.isAvailable());
  EXPECT_EQ(failure([&] { engine.synthesizeTokenIds({1}, promptFile, {2}); }), notInitialized);
  engine.initialize();
  EXPECT_TRUE(engine.isAvailable());
}

TEST_F(LuxTtsManagerTest, TextWithoutKnownSymbolsIsRefusedAfterAWarning) {
  vesk::testing::LogCapture log("LuxTtsTokenizer");
  // No initialize() follows: downloadAndCreate() hands back an engine that is ready, or the next
  // call would report a missing initialization.
  const auto engine =
      LuxTtsManager::downloadAndCreate(models, "gpu", MLComputeUnits::cpuOnly,
                                       LuxTtsManager::PronunciationFiles{dir / "lexicon.tsv.zz", dir / "aux.json"});
  EXPECT_EQ(failure([&] { engine->synthesize("hmm", promptFile, "The weather is nice."); }),
            "LuxTTS tokenizer failure: text produced no tokens");
  // The skipped symbols are listed in code point order, not as they occur: the reading has U+03C7
  // first.
  EXPECT_TRUE(log.contains("Skipped OOV phoneme tokens: \u0281 \u03c7"));
  // A 24 kHz mono prompt of 6 s is used for its first 5 s.
  writePrompt(dir / "long.wav", 24000, 1, 144000);
  // Five seconds are 120000 samples, and (120000 + 128) / 256 rounds down to 469. All six seconds
  // would give 563.
  EXPECT_EQ(engine->synthesize("Hello there.", dir / "long.wav", "The weather is nice today, and we have three cats.")
                .promptFrames,
            469);
}

}  // namespace
}  // namespace corvane
