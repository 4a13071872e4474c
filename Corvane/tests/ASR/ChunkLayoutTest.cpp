#include <gtest/gtest.h>

#include "Corvane/ASR/Parakeet/ChunkProcessor.hpp"

using namespace corvane;
using Decision = ChunkProcessor::ChunkStartDecision;

namespace {

ChunkProcessor processorOver(std::vector<float> samples) {
  auto count = static_cast<int64_t>(samples.size());
  return ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(std::move(samples)), count);
}

void fill(std::vector<float>& samples, int64_t from, int64_t to, float value) {
  std::fill(samples.begin() + from, samples.begin() + to, value);
}

}  // namespace

TEST(ChunkLayoutTest, LayoutAndRegularStarts) {
  ChunkProcessor processor = processorOver(std::vector<float>(480000, 0.0f));
  auto mel = processor.chunkLayout(true, AsrModelVersion::v3);
  EXPECT_EQ(mel.chunkSamples, 238080);
  EXPECT_EQ(mel.strideSamples, 206080);
  EXPECT_EQ(mel.melContextSamples, 1280);
  EXPECT_EQ(mel.warmupPrefixSamples, 0);
  auto noMel = processor.chunkLayout(false, AsrModelVersion::v3);
  EXPECT_EQ(noMel.chunkSamples, 239360);
  EXPECT_EQ(noMel.strideSamples, 207360);
  EXPECT_EQ(noMel.melContextSamples, 0);

  EXPECT_EQ(processor.regularChunkStarts(206080),
            (std::vector<Decision>{{0, false}, {206080, false}, {412160, false}}));
  ChunkProcessor shortOne = processorOver(std::vector<float>(200000, 0.1f));
  EXPECT_EQ(shortOne.regularChunkStarts(206080), (std::vector<Decision>{{0, false}}));
  EXPECT_EQ(shortOne.silenceAlignedChunkStarts(239360, 207360, true), (std::vector<Decision>{{0, false}}));
}

TEST(ChunkLayoutTest, SpeechEnd) {
  std::vector<float> samples(10000, 0.0f);
  EXPECT_EQ(processorOver(samples).speechEndSamples(), 10000);  // nothing loud: nothing trimmed
  fill(samples, 3000, 3100, 0.2f);
  EXPECT_EQ(processorOver(samples).speechEndSamples(), 3600);  // blocks counted back from the end
  EXPECT_EQ(processorOver({}).speechEndSamples(), 0);
}

TEST(ChunkLayoutTest, SilenceAlignedStarts) {
  // Digital silence: the earliest candidate of each search wins, 50 frames early.
  EXPECT_EQ(processorOver(std::vector<float>(480000, 0.0f)).silenceAlignedChunkStarts(239360, 207360, false),
            (std::vector<Decision>{{0, false}, {143360, false}, {350720, false}}));

  // Speech everywhere but a quiet spot near the first target: the chunk starts there.
  std::vector<float> speech(480000, 0.1f);
  fill(speech, 199680, 203520, 0.0f);
  auto starts = processorOver(speech).silenceAlignedChunkStarts(239360, 207360, false);
  EXPECT_EQ(starts[1], (Decision{200960, false}));

  // With warm-up allowed, speech resumes within 0.2 s of the quiet start; as both the
  // grid point and the chunk's far end are loud, the grid point is used instead.
  starts = processorOver(speech).silenceAlignedChunkStarts(239360, 207360, true);
  EXPECT_EQ(starts[1], (Decision{207360, false}));
  // A quiet far end keeps the quiet start with its warm-up prefix.
  fill(speech, 430000, 436000, 0.0f);
  starts = processorOver(speech).silenceAlignedChunkStarts(239360, 207360, true);
  EXPECT_EQ(starts[1], (Decision{200960, true}));

  // Loud everywhere: no candidate is quiet enough and the grid point stands.
  starts = processorOver(std::vector<float>(480000, 0.1f)).silenceAlignedChunkStarts(239360, 207360, true);
  EXPECT_EQ(starts, (std::vector<Decision>{{0, false}, {207360, false}, {414720, false}}));
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_GT(starts[i].start, starts[i - 1].start);
}

TEST(ChunkLayoutTest, WarmupTest) {
  std::vector<float> samples(20000, 0.0f);
  fill(samples, 3000, 3320, 0.01f);
  ChunkProcessor processor = processorOver(samples);
  EXPECT_TRUE(processor.shouldUseWarmupPrefix(0));      // speech within 0.2 s
  EXPECT_FALSE(processor.shouldUseWarmupPrefix(5000));  // 3,200 quiet samples
  EXPECT_TRUE(processor.shouldUseWarmupPrefix(18000));  // the recording ends first
  EXPECT_NEAR(processor.boundaryEnergyScore(3160, 160), 0.0001f, 1e-9);
  EXPECT_EQ(processor.boundaryEnergyScore(30000, 100), 0.0f);
}
