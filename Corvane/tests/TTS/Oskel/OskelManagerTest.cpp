#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane/Shared/AudioWAV.hpp"
#include "Corvane/TTS/G2P/G2PModel.hpp"
#include "Corvane/TTS/Oskel/OskelError.hpp"
#include "Corvane/TTS/Oskel/OskelManager.hpp"
#include "Corvane/TTS/Oskel/OskelModelStore.hpp"
#include "Corvane/TTS/Oskel/OskelSymbols.hpp"
#include "Corvane/TTS/Oskel/OskelSynthesizer.hpp"
#include "Corvane/TTS/Shared/PhonemeChunker.hpp"
#include "Corvane/tests/Download/ServeFolder.hpp"
#include "Corvane/tests/TTS/Oskel/OskelStandIns.hpp"
#include "Corvane/tests/TTS/TtsHubTest.hpp"
#include "Corvane/tests/support/WordG2PStandIns.hpp"
#include "tests/support/Failure.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using vesk::testing::failure;

// What the stand-ins speak of a chunk: its Oskel symbols in order, each lasting its frames
// between one-frame blanks.
std::vector<std::pair<int, int>> oskelSpokenRuns(std::string_view chunk) {
  std::vector<std::pair<int, int>> runs{{0, 1}};
  for (const std::int32_t id : OskelSymbols::sequence(chunk))
    runs.insert(runs.end(), {{id, standin::oskelStandInFrames(id)}, {0, 1}});
  return runs;
}

// The symbols a chunk's runs speak, as text.
std::string oskelSpokenText(const std::vector<std::pair<int, int>>& runs) {
  std::string text;
  for (const auto& [id, frames] : runs) {
    if (id == 0) continue;
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(OskelSymbols::symbols().at(id)));
    text.append(bytes, static_cast<std::size_t>(length));
  }
  return text;
}

class OskelManagerTest : public testing::TtsHubTest {
 protected:
  OskelManagerTest() {
    standin::writeOskelRepository(dir.path() / "hub" / "oskel" / "nano", OskelVariant::nano);
    testing::serveFolder(hub, "Tindrel/oskel-v2-coreml", dir.path() / "hub" / "oskel");
  }

  // The word model and the lexicon at the Kokoro repository's root.
  void publishEnglishFrontEnd() {
    const fs::path kokoro = dir.path() / "hub" / "kokoro";
    standin::writeEnglishG2P(kokoro);
    std::ofstream(kokoro / "us_lexicon_cache.json")
        << R"({"lower": {"hello": ["h", "ə", "l", "O"], "world": ["w", "ɜ", "ː", "l", "d"],)"
           R"( "again": ["ə", "ɡ", "ɛ", "n", "#"]}, "caseSensitive": {}})";
    testing::serveFolder(hub, "Tindrel/kokoro-82m-coreml", kokoro);
  }

  fs::path models() const { return dir.path() / "models"; }

  // A synthesizer over the same model files, to speak one chunk with a chosen seed.
  OskelSynthesizer separateSynthesizer() const {
    auto store = std::make_shared<OskelModelStore>(OskelVariant::nano, models(), MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    return {store, OskelVariant::nano};
  }
};

TEST_F(OskelManagerTest, TurnsAParagraphIntoChunksOfSpeechJoinedByPauses) {
  publishEnglishFrontEnd();
  OskelManager manager(OskelVariant::nano, models(), MLComputeUnits::cpuOnly);
  manager.initialize();
  EXPECT_TRUE(log.contains("Oskel nano ready \u2014 lexicon 3 entries, compute cpuOnly"));
  // The word model's files went to the caller's folder and load from there; only the
  // lexicon lies under the default root.
  EXPECT_TRUE(fs::exists(models() / "kokoro" / "G2PEncoder.mlmodelc"));
  EXPECT_FALSE(fs::exists(dir.path() / ".cache/corvane/Models/kokoro/G2PEncoder.mlmodelc"));
  EXPECT_TRUE(fs::exists(dir.path() / ".cache/corvane/Models/kokoro/us_lexicon_cache.json"));

  std::string text, phonemes;
  for (int sentence = 0; sentence < 18; ++sentence) {
    text += "Hello world. ";
    phonemes += "h\u0259lo\u028A w\u025C\u02D0ld . ";
  }
  // "zebra" comes from the word model ("/z/" ...); "again" loses the token outside Oskel's symbols.
  text += "Hello zebra, again!";
  phonemes += "h\u0259lo\u028A /z//e//b//r//a/ , \u0259\u0261\u025Bn !";
  const std::vector<std::string> chunks =
      PhonemeChunker::chunk(phonemes, 240, PhonemeChunker::defaultBoundaryPunctuation());
  ASSERT_EQ(chunks.size(), 2u);

  const std::uint64_t seed = 11;
  const std::vector<float> audio = manager.synthesize(text, seed);
  const auto spoken = standin::decodeOskelSpeech(audio);
  ASSERT_EQ(spoken.size(), chunks.size());
  EXPECT_EQ(spoken[0].pauseBefore, 0u);
  EXPECT_EQ(spoken[1].pauseBefore, 5280u);  // the first chunk ends with "."
  const OskelSynthesizer oskel = separateSynthesizer();
  std::size_t start = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(spoken[i].runs, oskelSpokenRuns(chunks[i])) << chunks[i];
    // Chunk i is spoken with seed + i.
    const std::vector<float> alone =
        oskel.synthesize(OskelSymbols::intersperse(OskelSymbols::sequence(chunks[i])), 0.667f, 1.0f, seed + i);
    start += spoken[i].pauseBefore;
    ASSERT_LE(start + alone.size(), audio.size());
    EXPECT_TRUE(std::equal(alone.begin(), alone.end(), audio.begin() + static_cast<std::ptrdiff_t>(start))) << i;
    start += alone.size();
  }
  EXPECT_EQ(start, audio.size());
  EXPECT_TRUE(oskelSpokenText(spoken[1].runs).ends_with("h\u0259lo\u028A zebra , \u0259\u0261\u025Bn !"));

  // A valid 16-bit WAV at 24 kHz holding every sample.
  const std::vector<std::uint8_t> wav = AudioWAV::data(audio, OskelManager::sampleRate, true);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
  std::uint32_t rate = 0, dataBytes = 0;
  std::memcpy(&rate, wav.data() + 24, 4);
  std::memcpy(&dataBytes, wav.data() + 40, 4);
  EXPECT_EQ(rate, 24000u);
  EXPECT_EQ(dataBytes, audio.size() * 2);
}

TEST_F(OskelManagerTest, SpeaksIpaChunksWithTheirOwnSeedsAndSkipsChunksWithoutSymbols) {
  auto manager = OskelManager::downloadAndCreate(OskelVariant::nano, models(), MLComputeUnits::cpuOnly);
  const OskelSynthesizer oskel = separateSynthesizer();
  const auto alone = [&](std::string_view chunk, std::uint64_t seed) {
    return oskel.synthesize(OskelSymbols::intersperse(OskelSymbols::sequence(chunk)), 0.667f, 1.0f, seed);
  };

  // Two chunks, the first ending in a letter: 80 ms between them; the last seed wraps to 0,
  // which stands for the generator's increment.
  const std::string first(200, 'a'), second(100, 'b');
  const std::uint64_t last = ~std::uint64_t{0};
  std::vector<float> expected = alone(first, last);
  expected.insert(expected.end(), 1920, 0.0f);
  const std::vector<float> secondAudio = alone(second, 0x9E3779B97F4A7C15ull);
  expected.insert(expected.end(), secondAudio.begin(), secondAudio.end());
  EXPECT_EQ(manager->synthesizeIpa(first + " " + second, last), expected);

  // "a….", then 240 digits (no symbol: skipped, no pause of its own), then " ʃ" with 50
  // more digits: its pause is the skipped chunk's (a digit: 80 ms), its seed S + 2.
  const std::string ipa = std::string(100, 'a') + ". " + std::string(290, '1') + " \u0283";
  const auto chunks = PhonemeChunker::chunk(ipa, 240, PhonemeChunker::defaultBoundaryPunctuation());
  ASSERT_EQ(chunks.size(), 3u);
  ASSERT_EQ(chunks[1], std::string(240, '1'));
  expected = alone(chunks[0], 5);
  expected.insert(expected.end(), 1920, 0.0f);
  const std::vector<float> third = alone(chunks[2], 7);
  expected.insert(expected.end(), third.begin(), third.end());
  EXPECT_EQ(manager->synthesizeIpa(ipa, 5), expected);

  EXPECT_EQ(failure<OskelError>([&] { manager->synthesizeIpa(" \n\t ", 1); }),
            "Oskel input processing failed: no speakable phonemes in input");
  EXPECT_EQ(failure<OskelError>([&] { manager->synthesizeIpa("123#$%", 1); }),
            "Oskel input processing failed: synthesis produced no audio");
}

TEST_F(OskelManagerTest, WithoutTheFrontEndOnlyIpaIsSpoken) {
  // The hub has no word model and no lexicon, and the manager has a word model of its own,
  // which nothing loaded before.
  G2PModel wordModel;
  OskelManager manager(OskelVariant::nano, models(), MLComputeUnits::cpuOnly, OskelConstants::defaultNoiseScale,
                       OskelConstants::defaultSpeed, wordModel);
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_TRUE(log.anyContains("English frontend load failed ("));
  EXPECT_TRUE(log.anyContains("text synthesis unavailable, use synthesize(ipa:). Detail: "));
  EXPECT_FALSE(manager.synthesizeIpa("h\u0259lo\u028A", 1).empty());
  EXPECT_EQ(failure<OskelError>([&] { manager.synthesize("hello", 1); }),
            "Oskel phonemization failed: StyleTTS2 phonemization failed: no words resolved by lexicon or G2P "
            "(input='hello')");
  // Marks alone resolve without any lexicon.
  EXPECT_EQ(standin::decodeOskelSpeech(manager.synthesize("!?", 1)).at(0).runs, oskelSpokenRuns("! ?"));
}

TEST_F(OskelManagerTest, RefusesWorkOutsideItsLifecycleAndSettingsOutOfRange) {
  OskelManager manager(OskelVariant::nano, models(), MLComputeUnits::cpuOnly);
  const std::string notInitialized = OskelError::notInitialized().what();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(failure<OskelError>([&] { manager.synthesize("hello", 1); }), notInitialized);
  EXPECT_EQ(failure<OskelError>([&] { manager.synthesizeIpa("a", 1); }), notInitialized);
  manager.initialize();
  const std::vector<float> before = manager.synthesizeIpa("a", 1);
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(failure<OskelError>([&] { manager.synthesizeIpa("a", 1); }), notInitialized);
  EXPECT_EQ(failure<OskelError>([&] { manager.synthesize("hello", 1); }), notInitialized);
  manager.initialize();
  EXPECT_EQ(manager.synthesizeIpa("a", 1), before);

  for (const float speed : {0.0f, -1.0f, std::nanf("")})
    EXPECT_TRUE(failure<OskelError>([&] {
                  OskelManager(OskelVariant::nano, models(), MLComputeUnits::cpuOnly, 0.667f, speed);
                }).starts_with("Oskel input processing failed: speed must be positive and finite"))
        << speed;

  // A hub that cannot be reached: initialize fails and leaves nothing.
  ModelHub::setOfflineMode(true);
  OskelManager offline(OskelVariant::micro, models(), MLComputeUnits::cpuOnly);
  EXPECT_TRUE(failure<OskelError>([&] { offline.initialize(); }).starts_with("Oskel model download failed: "));
  EXPECT_FALSE(offline.isAvailable());
}

}  // namespace
}  // namespace corvane
