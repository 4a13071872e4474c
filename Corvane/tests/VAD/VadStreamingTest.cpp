#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Corvane/VAD/VadManager.hpp"
#include "Corvane/tests/VAD/VadStandIn.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using Kind = VadStreamEvent::Kind;

struct Chunk {
  float probability;
  int64_t length = 4096;
};

struct Reported {
  std::size_t chunk;
  VadStreamEvent event;
};

class VadStreamingTest : public ::testing::Test {
 protected:
  // Feeds the chunks into one stream and collects the events with the chunk index that
  // reported them.
  std::vector<Reported> stream(const std::vector<Chunk>& chunks, const VadSegmentationConfig& config = {},
                               bool returnSeconds = true, int timeResolution = 3) {
    std::vector<Reported> events;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const std::vector<float> samples(static_cast<std::size_t>(chunks[i].length), chunks[i].probability);
      const VadStreamResult result = vad_.processStreamingChunk(samples, state_, config, returnSeconds, timeResolution);
      EXPECT_EQ(result.state.processedSamples, state_.processedSamples + chunks[i].length);
      state_ = result.state;
      if (result.event) events.push_back({i, *result.event});
    }
    return events;
  }

  vesk::testing::TempDir folder_;
  VadManager vad_{VadConfig::default_(), standin::loadVadStandIn(folder_ / "vad.mlmodelc")};
  VadStreamState state_ = vad_.makeStreamState();
};

TEST_F(VadStreamingTest, SpeechStartsPaddedBeforeItsChunkAndEndsAfterTheMinimumSilence) {
  const auto events = stream({{0.9f}, {0.1f}, {0.1f}, {0.1f}, {0.1f}, {0.9f}});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].chunk, 0u);
  EXPECT_EQ(events[0].event, (VadStreamEvent{Kind::speechStart, 0, 0.0}));
  EXPECT_EQ(events[1].chunk, 4u);
  EXPECT_EQ(events[1].event, (VadStreamEvent{Kind::speechEnd, 5696, 0.356}));
  EXPECT_EQ(events[2].chunk, 5u);
  EXPECT_EQ(events[2].event, (VadStreamEvent{Kind::speechStart, 18880, 1.18}));
  EXPECT_TRUE(state_.triggered);
  EXPECT_EQ(state_.modelState.hiddenState, std::vector<float>(128, 6.0f));
}

TEST_F(VadStreamingTest, EventTimesAreRoundedHalfAwayFromZero) {
  struct Case {
    std::vector<Chunk> chunks;
    int timeResolution;
    double time;
  };
  const Case cases[] = {
      {{{0.9f}, {0.1f}, {0.1f}, {0.1f}, {0.1f}}, 2, 0.36},
      {{{0.9f}, {0.1f}, {0.1f}, {0.1f}, {0.1f}}, 1, 0.4},
      {{{0.1f, 25600}, {0.9f}}, 0, 2.0},  // a start at sample 24,000: 1.5 s
  };
  for (const auto& testCase : cases) {
    state_ = vad_.makeStreamState();
    const auto events = stream(testCase.chunks, {}, true, testCase.timeResolution);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event.time, testCase.time);
  }
  state_ = vad_.makeStreamState();
  const auto untimed = stream({{0.9f}}, {}, false);
  ASSERT_EQ(untimed.size(), 1u);
  EXPECT_EQ(untimed[0].event.sampleIndex, 0);
  EXPECT_FALSE(untimed[0].event.time);
}

TEST_F(VadStreamingTest, PendingSilenceIsCancelledBySpeechAndKeptBetweenThresholds) {
  // Speech during a pending silence cancels it without an event.
  auto events = stream({{0.9f}, {0.1f}, {0.9f}, {0.1f}, {0.1f}, {0.1f}});
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(state_.triggered);
  EXPECT_EQ(state_.tempEndSample, 16384);

  // A chunk between the thresholds neither ends nor resets the silence.
  state_ = vad_.makeStreamState();
  events = stream({{0.9f}, {0.1f}, {0.8f}, {0.1f}, {0.1f}});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].chunk, 4u);
  EXPECT_EQ(events[1].event.sampleIndex, 5696);
}

TEST_F(VadStreamingTest, ChunksOfAnyLengthCountInFullAndPlaceTheEndWhereSilenceBegan) {
  // After one quiet chunk, 6,000 samples with speech only past their first 4,096: the
  // whole chunk is scored and counted.
  stream({{0.1f}});
  std::vector<float> longChunk(6000, 0.1f);
  std::fill(longChunk.begin() + 4096, longChunk.end(), 0.9f);
  const VadStreamResult result = vad_.processStreamingChunk(longChunk, state_);
  EXPECT_EQ(result.state.processedSamples, 10096);
  ASSERT_TRUE(result.event);
  EXPECT_EQ(result.event->sampleIndex, 2496);

  // Silence begins with a chunk of 2,000 samples at 10,096 and lasts through chunks of
  // other lengths: the end is placed at 10,096 plus the padding, whatever the lengths.
  state_ = result.state;
  const auto events = stream({{0.1f, 2000}, {0.1f, 8192}, {0.1f, 3000}, {0.1f, 1000}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].chunk, 3u);
  EXPECT_EQ(events[0].event, (VadStreamEvent{Kind::speechEnd, 11696, 0.731}));
  EXPECT_EQ(state_.processedSamples, 24288);
}

TEST_F(VadStreamingTest, AnInvalidConfigurationOrAMissingModelChangesNothing) {
  VadSegmentationConfig invalid;
  invalid.minSilenceDuration = -1;
  EXPECT_THROW(vad_.processStreamingChunk(std::vector<float>(4096, 0.9f), state_, invalid), VadError);
  VadManager unloaded(VadConfig::default_(), std::shared_ptr<platform::ml::MLModel>());
  EXPECT_THROW(unloaded.processStreamingChunk(std::vector<float>(4096, 0.9f), state_), VadError);
}

}  // namespace
}  // namespace corvane
