#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Corvane/VAD/VadManager.hpp"
#include "Corvane/tests/VAD/VadStandIn.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// The expected ranges can follow from the probabilities alone, because the other fields are the
// same for every chunk; even a 0.9 carries false.
std::vector<VadResult> resultsOf(const std::vector<float>& probabilities) {
  std::vector<VadResult> results;
  for (float p : probabilities) results.push_back({p, false, 0, VadState::initial()});
  return results;
}

// Segment boundaries back in samples (each is a whole sample divided by 16,000).
Ranges samplesOf(const std::vector<VadSegment>& segments) {
  Ranges ranges;
  for (const auto& segment : segments) ranges.emplace_back(segment.startSample(16000), segment.endSample(16000));
  return ranges;
}

// A null change keeps the defaults. The plain function pointer accepts a table row's lambda only
// while that lambda captures nothing.
VadSegmentationConfig with(void (*change)(VadSegmentationConfig&)) {
  VadSegmentationConfig config;
  if (change) change(config);
  return config;
}

TEST(VadSegmentationTest, RangesFollowTheSegmentationRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Speech, a split silence of 0.2 at chunk 5 and a longer one of 0.5 at chunks 1-2,
  // reaching the two-second maximum at chunk 7.
  const std::vector<float> splitScript{0.9f, 0.5f, 0.5f, 0.9f, 0.9f, 0.2f, 0.9f, 0.9f, 0.9f};
  std::vector<float> unpreferredScript = splitScript;
  // 0.5 is above the 0.3 split threshold, so no silence here is preferred, yet below the negative
  // threshold of 0.70, so it still counts as silence.
  unpreferredScript[5] = 0.5f;
  struct Case {
    const char* what;
    std::vector<float> probabilities;
    int64_t totalSamples;
    void (*change)(VadSegmentationConfig&);
    Ranges expected;
  };
  // In the first row speech stops at chunk 2, 8,192 + 1,600 = 9,792, and resumes at chunk 6,
  // 24,576 - 1,600 = 22,976. Continuous speech is cut at chunk 53, 217,088 + 1,600 = 218,688,
  // within the 14 s limit of 224,000, and goes on from chunk 54, 221,184 - 1,600 = 219,584.
  const Case cases[] = {
      {"silence of four chunks ends a segment at its start",
       {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f},
       28672,
       nullptr,
       {{0, 9792}, {22976, 28672}}},
      {"one chunk of speech, padding held inside the audio", {0.9f}, 4096, nullptr, {{0, 4096}}},
      {"continuous speech is cut at the maximum without a silence",
       std::vector<float>(60, 0.9f),
       245760,
       nullptr,
       {{0, 218688}, {219584, 245760}}},
      {"a gap below twice the padding is shared",
       {0.9f, 0.1f, 0.9f},
       12288,
       [](auto& c) {
         // Full padding on both sides would take 6,400 samples, but the gap has 4,096, so each
         // side gets 2,048 and the segments meet at 6,144.
         c.speechPadding = 0.2;
         c.minSilenceDuration = 0;
       },
       {{0, 6144}, {6144, 12288}}},
      {"a quiet short silence is preferred as the split point",
       splitScript,
       36864,
       [](auto& c) {
         c.maxSpeechDuration = 2.0;
         // Ten seconds outlasts the whole script of about 2.3 s, so no silence ends a segment by
         // itself and only the maximum splits it.
         c.minSilenceDuration = 10;
       },
       {{0, 22080}, {22976, 36864}}},
      {"without a preferred silence the longest one splits",
       unpreferredScript,
       36864,
       [](auto& c) {
         c.maxSpeechDuration = 2.0;
         c.minSilenceDuration = 10;
       },
       {{0, 5696}, {10688, 36864}}},
      {"or the latest one, when so configured",
       unpreferredScript,
       36864,
       [](auto& c) {
         c.maxSpeechDuration = 2.0;
         c.minSilenceDuration = 10;
         c.useMaxPossibleSilenceAtMaxSpeech = false;
       },
       {{0, 22080}, {22976, 36864}}},
      {"a final chunk of exactly the minimum speech is kept", {0.1f, 0.9f}, 4096 + 2400, nullptr, {{2496, 6496}}},
      {"a final chunk one sample short of it is not", {0.1f, 0.9f}, 4096 + 2399, nullptr, {}},
      {"NaN is neither speech nor silence", {0.9f, nan, nan, nan, nan, 0.9f}, 24576, nullptr, {{0, 24576}}},
      {"between the thresholds a silence stays open",
       {0.9f, 0.1f, 0.8f, 0.1f, 0.1f, 0.9f},
       24576,
       nullptr,
       {{0, 5696}, {18880, 24576}}},
  };
  VadManager vad(VadConfig::default_(), std::shared_ptr<platform::ml::MLModel>());
  for (const auto& testCase : cases) {
    const auto segments =
        vad.segmentSpeech(resultsOf(testCase.probabilities), testCase.totalSamples, with(testCase.change));
    EXPECT_EQ(samplesOf(segments), testCase.expected) << testCase.what;
  }
}

TEST(VadSegmentationTest, SegmentsAreInSeconds) {
  VadManager vad(VadConfig::default_(), std::shared_ptr<platform::ml::MLModel>());
  const auto segments = vad.segmentSpeech(resultsOf({0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f}), 28672);
  EXPECT_THAT(segments, ::testing::ElementsAre(VadSegment{0, 0.612}, VadSegment{1.436, 1.792}));
  EXPECT_TRUE(vad.segmentSpeech(std::vector<VadResult>{}, 28672).empty());
  EXPECT_TRUE(vad.segmentSpeech(resultsOf({0.9f}), 0).empty());
  VadSegmentationConfig invalid;
  // Assigning the field bypasses the constructor's checks, so the call itself has to refuse the
  // value.
  invalid.speechPadding = -1;
  EXPECT_THROW(vad.segmentSpeech(resultsOf({0.9f}), 4096, invalid), VadError);
}

TEST(VadSegmentationTest, ScoredAudioIsCutIntoItsSegments) {
  vesk::testing::TempDir folder;
  VadManager vad(VadConfig::default_(), standin::loadVadStandIn(folder / "vad.mlmodelc"));
  std::vector<float> samples = standin::scriptedAudio({0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f});
  const auto segments = vad.segmentSpeech(samples);
  // The parentheses around Ranges keep the macro from splitting its argument at the commas inside
  // the braces.
  EXPECT_EQ(samplesOf(segments), (Ranges{{0, 9792}, {22976, 28672}}));
  const auto slices = vad.segmentSpeechAudio(samples);
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(slices[0], std::vector<float>(samples.begin(), samples.begin() + 9792));
  EXPECT_EQ(slices[1], std::vector<float>(samples.begin() + 22976, samples.end()));

  // A boundary at sample 1,001 goes through seconds and comes back as sample 1,001.
  VadSegmentationConfig anyLength;
  // 1,001 samples last about 0.063 s and would be dropped under the default minimum of 0.15 s.
  anyLength.minSpeechDuration = 0;
  const auto whole = vad.segmentSpeechAudio(std::vector<float>(1001, 0.9f), anyLength);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].size(), 1001u);
}

}  // namespace
}  // namespace corvane
