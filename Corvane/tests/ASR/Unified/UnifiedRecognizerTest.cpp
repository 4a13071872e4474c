// The unified recognizers end to end on stand-ins scripted by tones: the batch form over
// 15-second windows, the streaming form through the catalogue, and where they agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "Corvane/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Corvane/ASR/Parakeet/Unified/UnifiedModelNames.hpp"
#include "Corvane/Shared/Download/ModelRegistry.hpp"
#include "Corvane/Shared/MLModelConfigurationUtils.hpp"
#include "Corvane/tests/Download/LocalHub.hpp"
#include "Corvane/tests/support/CtcStandIns.hpp"
#include "Corvane/tests/support/StreamingStandIns.hpp"
#include "Corvane/tests/support/TemporaryHomeTest.hpp"
#include "Corvane/tests/support/UnifiedStandIns.hpp"

namespace {

using namespace corvane;
namespace unified = corvane::standin::unified;
namespace fs = std::filesystem;
using Variant = StreamingModelVariant;

const std::vector<UnifiedConfig>& streamingGeometries() {
  static const std::vector<UnifiedConfig> geometries{
      *Variant::parakeetUnified2080ms.unifiedConfig(), *Variant::parakeetUnified1120ms.unifiedConfig(),
      *Variant::parakeetUnified320ms.unifiedConfig(), *Variant::parakeetUnified640ms.unifiedConfig()};
  return geometries;
}

// One bundle of every model for the whole test program.
const fs::path& bundleFolder() {
  static const vesk::testing::TempDir folder;
  static const fs::path written = unified::writeBundle(folder.path() / "parakeet-unified-en-0.6b",
                                                       UnifiedEncoderPrecision::int8, streamingGeometries());
  return written;
}

std::string streamed(StreamingAsrManager& engine, std::span<const float> samples, std::span<const std::size_t> sizes) {
  std::size_t at = 0, next = 0;
  while (at < samples.size()) {
    const std::size_t size = std::min(sizes[next++ % sizes.size()], samples.size() - at);
    engine.appendAudio(*standin::streaming::monoBuffer(samples.subspan(at, size)));
    engine.processBufferedAudio();
    at += size;
  }
  return engine.finish();
}

// The bundle in the model cache of the test's home, as a download leaves it.
void installInCache() {
  const fs::path cache = MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-unified-en-0.6b";
  fs::create_directories(cache.parent_path());
  fs::copy(bundleFolder(), cache, fs::copy_options::recursive | fs::copy_options::skip_existing);
}

// 12 s with a tone every half second from 2 s on (a window must hear more than its
// tones for the stand-in encoder to tell them from the noise).
const std::vector<unified::Tone>& shortTones() {
  static const auto tones = unified::toneSequence(32000, 12 * 16000, 8000);
  return tones;
}
const std::vector<float>& shortRecording() {
  static const auto samples = unified::audio(12 * 16000, shortTones());
  return samples;
}

class UnifiedRecognizerTest : public corvane::testing::TemporaryHomeTest {};

}  // namespace

TEST_F(UnifiedRecognizerTest, BatchTranscribesAcrossWindowsWithTimings) {
  UnifiedAsrManager manager(std::nullopt, {}, UnifiedEncoderPrecision::int8);
  manager.loadModelsFrom(bundleFolder());
  // Three windows: [0, 14.96 s), [12.96, 27.92) and [25.92, 40); the seams hear tones twice.
  const auto tones = unified::toneSequence(32000, 40 * 16000, 8000);
  const auto samples = unified::audio(40 * 16000, tones);
  const auto result = manager.transcribeWithTimings(samples);
  EXPECT_EQ(result.text, unified::expectedText(tones));
  ASSERT_EQ(result.tokenTimings.size(), tones.size());
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const TokenTiming& timing = result.tokenTimings[i];
    EXPECT_EQ(timing.token, " w" + std::to_string(tones[i].channel));
    EXPECT_EQ(timing.tokenId, unified::firstToken + tones[i].channel);
    // The tone's first full encoder frame, or the one before it.
    EXPECT_NEAR(timing.startTime, static_cast<double>(tones[i].start) / 16000, 0.1) << i;
    EXPECT_GT(timing.confidence, 0.85f);
  }
  EXPECT_EQ(manager.transcribe(samples), result.text);
}

TEST_F(UnifiedRecognizerTest, TokenTimingsAreCutBackAndEndWithTheClip) {
  const AsrVocabulary vocabulary{{5, "\u2581a"}, {6, "b"}};
  const std::vector<ChunkToken> tokens{{5, 10, 0.5f, 0}, {99, 10, 0.9f, 0}, {6, 10, 0.7f, 0}, {5, 12, 0.8f, 0}};
  const auto timings = UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, 0.9);
  ASSERT_EQ(timings.size(), 3u);                                  // id 99 has no piece
  EXPECT_EQ(timings[0], (TokenTiming{" a", 5, 0.8, 0.8, 0.5f}));  // cut back to its own start
  EXPECT_EQ(timings[1].token, "b");
  EXPECT_DOUBLE_EQ(timings[1].endTime, 0.88);
  EXPECT_DOUBLE_EQ(timings[2].startTime, 0.96);
  EXPECT_DOUBLE_EQ(timings[2].endTime, 0.96);  // the clip ends before it: never before its start
}

TEST_F(UnifiedRecognizerTest, BatchEdgesAndLifecycle) {
  UnifiedAsrManager manager(std::nullopt, {}, UnifiedEncoderPrecision::int8);
  EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_THROW(manager.transcribe(std::vector<float>(16000)), ASRError);
  manager.loadModelsFrom(bundleFolder());
  EXPECT_EQ(manager.transcribe(std::vector<float>{}), "");
  // Shorter than a window: one zero-padded window.
  const std::vector<unified::Tone> tones{{20000, 3}, {36000, 9}};
  EXPECT_EQ(manager.transcribe(unified::audio(48000, tones)), "w3 w9");

  std::vector<std::string> handed;
  manager.setPartialTranscriptCallback([&](const std::string& text) { handed.push_back(text); });
  EXPECT_EQ(manager.getPartialTranscript(), "");
  EXPECT_EQ(manager.finish(), "");
  manager.appendAudio(*standin::streaming::monoBuffer(unified::audio(48000, tones)));
  manager.processBufferedAudio();
  EXPECT_EQ(handed, std::vector<std::string>{""});
  EXPECT_EQ(manager.finish(), "w3 w9");
  EXPECT_EQ(manager.getPartialTranscript(), "w3 w9");
  EXPECT_EQ(handed.back(), "w3 w9");
  EXPECT_EQ(manager.finish(), "");  // the buffer was taken

  manager.cleanup();
  try {
    manager.transcribe(std::vector<float>(16000));
    ADD_FAILURE() << "transcribed after cleanup";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRErrorKind::notInitialized);
  }
  EXPECT_TRUE(log.contains("UnifiedAsrManager resources cleaned up"));
}

TEST_F(UnifiedRecognizerTest, BatchFinishKeepsAudioAppendedMeanwhile) {
  UnifiedAsrManager manager(std::nullopt, {}, UnifiedEncoderPrecision::int8);
  manager.loadModelsFrom(bundleFolder());
  const std::vector<unified::Tone> first{{20000, 3}, {36000, 9}}, second{{20000, 5}, {36000, 11}};
  manager.appendAudio(*standin::streaming::monoBuffer(unified::audio(48000, first)));
  // The second clip arrives while the first finish() runs, or just before or after it:
  // either way every tone is transcribed once.
  std::string firstText;
  std::thread finishing([&] { firstText = manager.finish(); });
  manager.appendAudio(*standin::streaming::monoBuffer(unified::audio(48000, second)));
  finishing.join();
  const std::string secondText = manager.finish();
  EXPECT_TRUE((firstText == "w3 w9" && secondText == "w5 w11") || (firstText == "w3 w9 w5 w11" && secondText == ""))
      << firstText << " | " << secondText;
}

TEST_F(UnifiedRecognizerTest, EveryStreamingVariantThroughTheCatalogue) {
  installInCache();
  UnifiedAsrManager batch(std::nullopt, {}, UnifiedEncoderPrecision::int8);
  batch.loadModelsFrom(bundleFolder());
  const std::string expected = unified::expectedText(shortTones());
  ASSERT_EQ(batch.transcribe(shortRecording()), expected);

  std::mt19937 random(3);
  std::uniform_int_distribution<std::size_t> bufferSize(1, 9000);
  std::vector<std::size_t> randomSizes(400);
  for (std::size_t& size : randomSizes) size = bufferSize(random);
  const std::size_t oneBuffer[] = {shortRecording().size()};
  for (const Variant& variant : {Variant::parakeetUnified2080ms, Variant::parakeetUnified1120ms,
                                 Variant::parakeetUnified320ms, Variant::parakeetUnified640ms}) {
    const auto engine = variant.createManager();
    engine->loadModels();
    std::vector<std::string> partials;
    engine->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // Streaming agrees with the batch recognizer, in one buffer or in random ones.
    EXPECT_EQ(streamed(*engine, shortRecording(), oneBuffer), expected) << variant.rawValue();
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), expected);
    engine->reset();
    EXPECT_EQ(engine->getPartialTranscript(), "");
    EXPECT_EQ(streamed(*engine, shortRecording(), randomSizes), expected) << variant.rawValue();
  }
  EXPECT_TRUE(log.anyContains("Parakeet Unified models loaded (latency 320ms)."));
}

TEST_F(UnifiedRecognizerTest, StreamEdges) {
  StreamingUnifiedAsrManager manager(std::nullopt, *Variant::parakeetUnified2080ms.unifiedConfig(),
                                     UnifiedEncoderPrecision::int8);
  EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (2080ms)");
  EXPECT_THROW(manager.processBufferedAudio(), ASRError);
  manager.loadModelsFrom(bundleFolder());
  EXPECT_EQ(manager.finish(), "");  // no audio at all

  // Less than the first window (33,280 samples): nothing until finish() flushes it.
  manager.reset();
  int callbacks = 0;
  manager.setPartialTranscriptCallback([&](const std::string&) { ++callbacks; });
  const std::vector<unified::Tone> early{{16000, 4}, {26000, 8}};
  manager.appendAudio(*standin::streaming::monoBuffer(unified::audio(33000, early)));
  manager.processBufferedAudio();
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(manager.finish(), "w4 w8");
  EXPECT_EQ(callbacks, 1);
  // Finished: a second finish() decodes nothing, and later audio waits for reset().
  manager.appendAudio(*standin::streaming::monoBuffer(unified::audio(40000, {{10000, 2}})));
  EXPECT_EQ(manager.finish(), "w4 w8");
  EXPECT_EQ(callbacks, 1);

  const auto timings = manager.consumeTokenTimings();
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_EQ(timings[0].token, " w4");
  EXPECT_DOUBLE_EQ(timings[0].startTime, 1.04);  // frame 13, the first the tone fills
  EXPECT_TRUE(manager.consumeTokenTimings().empty());

  // Audio that ends exactly where a planned window ended: the look-ahead frames held back
  // there are decoded at finish(), the frames before them not twice.
  manager.reset();
  const std::vector<unified::Tone> held{{8000, 6}, {25000, 10}};  // the second in the look-ahead
  manager.appendAudio(*standin::streaming::monoBuffer(unified::audio(33280, held)));
  manager.processBufferedAudio();
  EXPECT_EQ(manager.getPartialTranscript(), "w6");
  EXPECT_EQ(manager.finish(), "w6 w10");
  const auto words = manager.consumeWordTimings();
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1].word, "w10");
}

TEST_F(UnifiedRecognizerTest, AStreamWindowThatFailsIsDecodedAgainWhole) {
  vesk::testing::TempDir flaky;
  const UnifiedConfig geometry = *Variant::parakeetUnified320ms.unifiedConfig();
  unified::writeBundle(flaky.path(), UnifiedEncoderPrecision::int8, {geometry}, {.flakyFailureRate = 0.5f});
  StreamingUnifiedAsrManager manager(std::nullopt, geometry, UnifiedEncoderPrecision::int8);
  manager.loadModelsFrom(flaky.path());
  // The flaky channel's frames make the joint fail now and then; each retry plans the
  // failed window again, so no tone is lost or repeated.
  std::vector<unified::Tone> tones = shortTones();
  for (std::size_t i = 1; i < tones.size(); i += 3)
    tones.insert(tones.begin() + i, {tones[i].start - 4000, unified::flakyChannel});
  const auto samples = unified::audio(12 * 16000, tones);
  std::erase_if(tones, [](const unified::Tone& tone) { return tone.channel == unified::flakyChannel; });
  int failures = 0;
  for (std::size_t at = 0; at < samples.size(); at += 6000) {
    manager.appendAudio(*standin::streaming::monoBuffer(
        std::span(samples).subspan(at, std::min<std::size_t>(6000, samples.size() - at))));
    failures += standin::streaming::retryUntilDecoded([&] { manager.processBufferedAudio(); });
  }
  std::string text;
  failures += standin::streaming::retryUntilDecoded([&] { text = manager.finish(); });
  EXPECT_GT(failures, 0);
  EXPECT_EQ(text, unified::expectedText(tones));
}

TEST_F(UnifiedRecognizerTest, LoadsFromTheHubAndSaysWhenAnInt8EncoderWillNotLoad) {
  vesk::testing::LocalHub hub;
  for (const auto& entry : fs::recursive_directory_iterator(bundleFolder())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    hub.addFile(Repo(Repo::parakeetUnified).remotePath(), fs::relative(entry.path(), bundleFolder()).string(),
                std::string(std::istreambuf_iterator<char>(file), {}));
  }
  hub.addFile(Repo(Repo::parakeetUnified).remotePath(), "metadata.json", "{}");
  ModelRegistry::setBaseURL(hub.baseURL());
  const fs::path root = dir.path() / "models";
  UnifiedAsrManager manager(std::nullopt, {}, UnifiedEncoderPrecision::int8);
  manager.loadModels(root, std::nullopt);
  EXPECT_TRUE(fs::exists(root / "parakeet-unified-en-0.6b" / "parakeet_unified_encoder_int8.mlmodelc"));
  EXPECT_EQ(manager.transcribe(unified::audio(48000, {{20000, 3}})), "w3");

  // An encoder the runtime cannot read.
  vesk::testing::TempDir broken;
  fs::copy(bundleFolder(), broken.path(), fs::copy_options::recursive);
  std::ofstream(broken.path() / "parakeet_unified_encoder_int8.mlmodelc" / "model.onnx") << "not a graph";
  EXPECT_ANY_THROW(manager.loadModelsFrom(broken.path()));
  EXPECT_TRUE(log.anyContains("int8 unified encoder failed to load."));
  // The models loaded before stay in use.
  EXPECT_EQ(manager.transcribe(unified::audio(48000, {{20000, 3}})), "w3");
}

TEST_F(UnifiedRecognizerTest, RescoringSegmentsAreCutBeforeTheLastWordStart) {
  const auto timing = [](std::string token, double start) {
    return TokenTiming{std::move(token), 1, start, start + 0.08, 1};
  };
  const std::vector<TokenTiming> timings{timing(" a", 1.0), timing("b", 1.1), timing(" c", 1.2), timing("d", 1.3)};
  EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings, false), 2u);
  EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings, true), 4u);
  EXPECT_FALSE(StreamingUnifiedAsrManager::vocabSegmentCut({timing(" a", 1), timing("b", 2)}, false));
  EXPECT_FALSE(StreamingUnifiedAsrManager::vocabSegmentCut({}, true));

  const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(timings, 1.1);
  ASSERT_EQ(local.size(), 3u);
  EXPECT_EQ(local[0].token, "b");
  EXPECT_DOUBLE_EQ(local[0].startTime, 0.0);
  EXPECT_NEAR(local[2].endTime, 0.28, 1e-12);
}

TEST_F(UnifiedRecognizerTest, BoostingKeepsTheTextItCannotImprove) {
  // The stand-in CTC model hears only blanks in tones, so rescoring replaces nothing and
  // every segment must come back as it was decoded, in order, once.
  const CtcModels ctc = standin::loadCtcStandIn(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
  const CustomVocabularyContext vocabulary{{CustomVocabularyTerm("Corvane")}};
  const auto tones = unified::toneSequence(32000, 40 * 16000, 8000);
  const auto samples = unified::audio(40 * 16000, tones);

  UnifiedAsrManager batch(std::nullopt, {}, UnifiedEncoderPrecision::int8);
  batch.loadModelsFrom(bundleFolder());
  batch.configureVocabularyBoosting(vocabulary, ctc);
  EXPECT_TRUE(log.anyContains("Vocabulary boosting configured with 1 terms"));
  EXPECT_EQ(batch.transcribe(samples), unified::expectedText(tones));
  EXPECT_EQ(batch.transcribe(std::vector<float>{}), "");

  // A session configured mid-stream keeps the text before it; the rest goes through
  // segments rescored once 15 s of audio are kept, and the last one at finish().
  StreamingUnifiedAsrManager stream(std::nullopt, {}, UnifiedEncoderPrecision::int8);
  stream.loadModelsFrom(bundleFolder());
  std::size_t at = 0;
  const auto feed = [&](std::size_t until) {
    for (; at < until; at += 16000) {
      stream.appendAudio(
          *standin::streaming::monoBuffer(std::span(samples).subspan(at, std::min<std::size_t>(16000, until - at))));
      stream.processBufferedAudio();
    }
  };
  feed(5 * 16000);
  const std::string before = stream.getPartialTranscript();
  ASSERT_FALSE(before.empty());
  stream.configureVocabularyBoosting(vocabulary, ctc);
  feed(samples.size());

  EXPECT_EQ(stream.getPartialTranscript().substr(0, before.size()), before);
  EXPECT_EQ(stream.finish(), unified::expectedText(tones));
  EXPECT_EQ(stream.consumeWordTimings().size(), tones.size());
  // reset() keeps the session for the next stream.
  stream.reset();
  EXPECT_EQ(streamed(stream, shortRecording(), std::vector<std::size_t>{7000}), unified::expectedText(shortTones()));
}
