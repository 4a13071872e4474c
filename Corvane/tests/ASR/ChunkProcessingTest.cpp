#include <gtest/gtest.h>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Parakeet/AsrManager.hpp"
#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"
#include "Corvane/tests/ASR/StandInModelsTest.hpp"
#include "Corvane/tests/support/ParakeetStandIns.hpp"
#include "platform/net/Cancellation.hpp"
#include "tests/support/CompiledModel.hpp"
#include "tests/support/LogCapture.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using standin::Marker;
using standin::tokenIds;
using vesk::testing::logLines;

namespace {

constexpr int64_t frame = 1280;

std::vector<float> framesWith(int64_t frames, const std::vector<Marker>& markers) {
  return standin::audioWith(frames * frame, markers);
}

// Sound that the encoder does not see (samples past the 1,024 features of a frame)
// but that measures as speech.
void addInaudibleSpeech(std::vector<float>& samples, int64_t fromFrame, int64_t toFrame) {
  for (int64_t f = fromFrame; f < toFrame; ++f) {
    for (int64_t i = 1024; i < frame; ++i) samples[static_cast<size_t>(f * frame + i)] = 0.1f;
  }
}

class ChunkProcessingTest : public standin::StandInModelsTest {
 protected:
  static ChunkProcessor processorOver(std::vector<float> samples) {
    auto count = static_cast<int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::move(samples)), count);
  }

  vesk::testing::LogCapture log{{}, vesk::testing::LogCapture::Debug::on};
};

}  // namespace

TEST_F(ChunkProcessingTest, SeamGapRepairRecoversSpeechBetweenTokens) {
  // The merged list lost the word at frame 25; the audio between its neighbours
  // sounds like speech, so the gap is decoded again.
  auto samples = framesWith(60, {{10, 4}, {25, 6}, {40, 8}});
  addInaudibleSpeech(samples, 12, 39);
  ChunkProcessor processor = processorOver(samples);
  AsrManager manager(ASRConfig::default_(), models());
  const AsrVocabulary vocabulary = manager.vocabulary();
  const float threshold = processor.adaptiveSpeechRmsThreshold();
  EXPECT_FLOAT_EQ(threshold, 0.008f);
  std::vector<ChunkToken> merged{{4, 10, 0.9f, 1}, {8, 40, 0.9f, 1}};
  auto repaired = processor.repairSeamGaps(merged, manager, 2, 240000, 1.5, threshold,
                                           ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary, std::nullopt);
  EXPECT_EQ(tokenIds(repaired), (std::vector<int64_t>{4, 6, 8}));
  EXPECT_EQ(repaired[1].timestamp, 25);
  EXPECT_EQ(logLines("ChunkProcessor"),
            (std::vector<std::string>{"Seam-gap repair: recovered 1 tokens in 0.88s\u20133.20s gap"}));

  // Too short a gap (17 frames) or one without speech is left alone.
  std::vector<ChunkToken> shortGap{{4, 10, 0.9f, 1}, {8, 28, 0.9f, 1}};
  EXPECT_EQ(
      processor.repairSeamGaps(shortGap, manager, 2, 240000, 1.5, threshold, std::nullopt, vocabulary, std::nullopt),
      shortGap);
  ChunkProcessor silent = processorOver(framesWith(60, {{25, 6}}));
  EXPECT_FLOAT_EQ(silent.speechLikeSeconds(0, 60 * frame, 0.008f), 0.08f);
  EXPECT_EQ(silent.repairSeamGaps(merged, manager, 2, 240000, 1.5, 0.008f, std::nullopt, vocabulary, std::nullopt),
            merged);
  EXPECT_FLOAT_EQ(processorOver(std::vector<float>(10000, 0.0f)).adaptiveSpeechRmsThreshold(), 0.008f);
}

TEST_F(ChunkProcessingTest, ShortRecordingIsOneLastChunk) {
  AsrManager manager(ASRConfig::default_(), models());
  ChunkProcessor processor = processorOver(framesWith(100, {{3, 5}, {97, 6}}));
  std::vector<double> progress;
  ASRResult result = processor.process(
      manager, ChunkProcessor::Clock::now(), [&](double value) { progress.push_back(value); }, std::nullopt);
  EXPECT_EQ(result.text, "w5 w6");  // the word in the last frame comes from the flush
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(logLines("ChunkProcessor"), (std::vector<std::string>{"ChunkProcessor using worker pool of size 4"}));
}

TEST_F(ChunkProcessingTest, SingleWorkerPoolAndCancellation) {
  ASRConfig config(16000, TdtConfig::default_(), 1024, 1);
  AsrManager manager(config, models());
  std::vector<Marker> markers;
  for (int f = 5; f < 600; f += 40) markers.push_back({f, f % 90 + 1});
  ChunkProcessor processor = processorOver(framesWith(600, markers));
  ASRResult result = processor.process(manager, ChunkProcessor::Clock::now(), {}, std::nullopt);
  EXPECT_EQ(result.tokenTimings->size(), markers.size());
  EXPECT_TRUE(logLines("ChunkProcessor").empty());  // no pool line for a pool of one

  platform::net::CancellationToken token;
  token.cancel();
  platform::net::CancellationScope scope(token);
  EXPECT_THROW(processor.process(manager, ChunkProcessor::Clock::now(), {}, std::nullopt),
               platform::net::CancellationError);
}

TEST_F(ChunkProcessingTest, DualDecodeArbitrationDecodesWithTheChosenLayout) {
  ASRConfig config(16000, TdtConfig::default_(), 1024, 4, true, 480000, false, true);
  AsrManager manager(config, models());
  std::vector<Marker> markers;
  int token = 1;
  for (int f = 4; f < 900; f += 9) {
    markers.push_back({f, token});
    token = token % 90 + 1;
  }
  ChunkProcessor processor = processorOver(framesWith(900, markers));
  std::vector<double> progress;
  ASRResult result = processor.process(
      manager, ChunkProcessor::Clock::now(), [&](double value) { progress.push_back(value); }, std::nullopt);
  std::vector<int> decoded;
  for (const auto& timing : *result.tokenTimings) decoded.push_back(timing.tokenId);
  std::vector<int> expected;
  for (const Marker& marker : markers) expected.push_back(marker.token);
  EXPECT_EQ(decoded, expected);

  auto lines = logLines("ChunkProcessor");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("[dual-decode probe] A=(n=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" -> A") || lines[1].ends_with(" -> B") || lines[1].ends_with(" -> C")) << lines[1];
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

// Speech as dense as real speech gets (fast speakers, the languages the vocabulary
// writes with the most pieces: about 11 tokens a second, a token in 9 of every 10
// encoder frames) up to the end of the recording: the last window, a whole window
// that begins well before what it keeps, holds more tokens than a window's cap, and
// keeps every one; so does a recording of one window. Ordinary speech, for comparison.
// (Each recording ends on a token after an empty frame: the stand-in would answer the
// flush's second look at a frame with its token again.)
TEST_F(ChunkProcessingTest, TheLastWindowKeepsEveryTokenOfTheDensestSpeech) {
  struct Case {
    int64_t frames;
    int tokenEvery;  // a token in all but every `tokenEvery`-th frame, or one every `-tokenEvery` frames
  };
  AsrManager manager(ASRConfig::default_(), models());
  for (const Case& c : {Case{751, 10}, Case{181, 10}, Case{751, -3}}) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames, " << c.tokenEvery);
    std::vector<Marker> markers;
    for (int f = 0; f < c.frames; ++f) {
      const bool token = c.tokenEvery > 0 ? f % c.tokenEvery != c.tokenEvery - 1 : f % -c.tokenEvery == 0;
      if (token) markers.push_back({f, f % 97 + 1});
    }
    ASSERT_GT(markers.size(), c.tokenEvery > 0 ? 150u : 0u);
    ChunkProcessor processor = processorOver(framesWith(c.frames, markers));
    ASSERT_EQ(processor.chunkLayout(true, AsrModelVersion::v3).chunkSamples / frame, 186);
    const ASRResult result = processor.process(manager, ChunkProcessor::Clock::now(), {}, std::nullopt);
    ASSERT_TRUE(result.tokenTimings);
    std::vector<int64_t> expected, heard;
    for (const Marker& marker : markers) expected.push_back(marker.token);
    for (const auto& timing : *result.tokenTimings) heard.push_back(timing.tokenId);
    EXPECT_EQ(heard, expected);
  }
}

// A decoder that loops on noise or music at a recording's end (its joint answers a frame's
// token however often it was fed it, with no duration): the last window, never cut at the
// cap, is bounded by its own length all the same, as a second token at one frame moves on
// a frame: two tokens a frame at most (25 a second, a rate no real speech reaches), not
// the ten a frame the limit per frame allows.
TEST_F(ChunkProcessingTest, TheLastWindowOfADecoderThatLoopsIsBoundedByItsLength) {
  vesk::testing::TempDir folder;
  standin::writeV3Bundle(folder.path(), standin::wordPieces(100));
  vesk::testing::writeCompiledModel(folder.path() / "JointDecisionv3.mlmodelc",
                                    standin::jointGraph(1024, 8192, 0, std::nullopt, true));
  AsrManager manager(ASRConfig::default_(), standin::loadV3Bundle(folder.path(), standin::wordPieces(100)));
  for (const int64_t frames : {181, 751}) {
    SCOPED_TRACE(::testing::Message() << frames << " frames");
    std::vector<Marker> markers;
    for (int f = 0; f < frames; ++f) markers.push_back({f, f % 97 + 1, 0});
    ChunkProcessor processor = processorOver(framesWith(frames, markers));
    const ASRResult result = processor.process(manager, ChunkProcessor::Clock::now(), {}, std::nullopt);
    ASSERT_TRUE(result.tokenTimings);
    // Every frame heard, at two tokens a frame at most, and the end's flush.
    EXPECT_GE(result.tokenTimings->size(), static_cast<std::size_t>(frames));
    EXPECT_LE(result.tokenTimings->size(),
              static_cast<std::size_t>(2 * frames + TdtConfig::default_().maxSymbolsPerStep));
  }
}
