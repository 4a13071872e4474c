#include <gtest/gtest.h>

#include <vector>

#include "Corvane/ASR/Paraformer/ParaformerCif.hpp"
#include "Corvane/ASR/Paraformer/ParaformerConfig.hpp"
#include "Corvane/ASR/Paraformer/ParaformerTimestamps.hpp"

namespace corvane {
namespace {

using namespace ParaformerTimestamps;

// Rows r0 = (1, 0), r1 = (0, 1), r2 = (1, 1) … so that an embedding shows each row's weight.
Matrix<float> testRows(std::size_t count) {
  Matrix<float> rows({count, 2});
  const float values[][2] = {{1, 0}, {0, 1}, {1, 1}};
  for (std::size_t i = 0; i < count; ++i) {
    rows(i, 0) = values[i % 3][0];
    rows(i, 1) = values[i % 3][1];
  }
  return rows;
}

TEST(ParaformerCifTest, FiresWhereTheWeightsCompleteATokenWithThePartThatCompletesIt) {
  struct Case {
    std::vector<float> alphas;
    std::vector<int64_t> fireFrames;
    std::vector<std::vector<float>> embeds;
  };
  const std::vector<Case> cases{
      // 0.6 + 0.4 of row 1 at step 1; the 0.2 left of row 1, 0.6 of row 2 and the tail at step 3.
      {{0.6f, 0.6f, 0.6f}, {1, 3}, {{0.6f, 0.4f}, {0.6f, 0.8f}}},
      // 0.5 + 0.45 never reaches 1.0.
      {{0.3f, 0.2f}, {}, {}},
      // 2.5 completes one token at step 0 and carries 1.5 of row 0, which fires at the tail.
      {{2.5f}, {0, 1}, {{1.0f, 0.0f}, {1.5f, 0.0f}}},
      // The carried 1.5 fires at step 1 without taking anything of row 1, whose weight
      // goes whole to the next token (0.6 with the tail): no row enters with a negative weight.
      {{2.5f, 0.1f}, {0, 1, 2}, {{1.0f, 0.0f}, {1.5f, 0.0f}, {0.0f, 0.1f}}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    const auto fired = ParaformerCif::integrateAndFireWithFireFrames(testRows(c.alphas.size()), c.alphas);
    EXPECT_EQ(fired.fireFrames, c.fireFrames);
    ASSERT_EQ(fired.embeds.rows(), c.embeds.size());
    for (std::size_t k = 0; k < c.embeds.size(); ++k)
      for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(fired.embeds(k, j), c.embeds[k][j], 1e-5f) << k << "," << j;
  }
  EXPECT_EQ(ParaformerCif::integrateAndFireWithFireFrames(Matrix<float>(), {}).embeds.cols(),
            static_cast<std::size_t>(ParaformerConfig::encoderDim));
}

TEST(ParaformerCifTest, BucketsHoldTheFrames) {
  const std::vector<std::pair<int64_t, int>> cases{{0, 128},   {100, 128},   {128, 128},   {129, 256},
                                                   {300, 512}, {1000, 1024}, {1800, 1800}, {5000, 1800}};
  for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

TEST(ParaformerTimestampsTest, TheArithmeticOfBoundariesEnvelopeAndVoicing) {
  EXPECT_EQ(cifWoHiddenFireIndices(std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}, 0.9999f), (std::vector<int>{1, 3}));
  EXPECT_EQ(cifWoHiddenFireIndices(std::vector<float>{2.5f, 0.1f}, 0.9999f), (std::vector<int>{0, 1}));
  EXPECT_EQ(cifWoHiddenFireIndices(std::vector<float>{1.6f, 0.1f}, 0.9999f), (std::vector<int>{0}));

  const std::vector<float> values{1, 2, 3, 4};
  EXPECT_EQ(smooth(values, 3), (std::vector<float>{1.5f, 2, 3, 3.5f}));
  for (const int window : {1, 4, 9}) EXPECT_EQ(smooth(values, window), values);

  EXPECT_EQ(percentile(std::vector<float>{5, 1, 3}, 0.5f), 3.0f);
  EXPECT_EQ(percentile(std::vector<float>{5, 1, 3}, 0.1f), 1.0f);
  EXPECT_EQ(percentile(std::vector<float>{}, 0.5f), 0.0f);

  EXPECT_TRUE(energyEnvelope(std::vector<float>(160, 0.5f), 16000, 0.01).empty());
  EXPECT_EQ(energyEnvelope(std::vector<float>(480, 0.5f), 16000, 0.01).size(), 3u);
  const auto envelope = energyEnvelope(std::vector<float>(500, -0.5f), 16000, 0.01);
  ASSERT_EQ(envelope.size(), 3u);
  EXPECT_FLOAT_EQ(envelope[0], 0.5f);
}

// Three frames of weight 0.5 give boundaries at steps 1, 3, 5 and 7 (0.02 s each). Silent
// audio has no voiced run, so the tokens lie end to end from 0 s, each at least 0.1 s, the
// last one lasting the larger of twice the median gap and 0.4 s; "hel@@" takes "▁lo" in.
void expectSegments(const std::vector<TimestampedSegment>& actual, const std::vector<TimestampedSegment>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].text, expected[i].text);
    EXPECT_NEAR(actual[i].startTime, expected[i].startTime, 1e-6) << i;
    EXPECT_NEAR(actual[i].endTime, expected[i].endTime, 1e-6) << i;
  }
}

TEST(ParaformerTimestampsTest, SilentAudioPlacesTokensEndToEndAndPiecesJoinIntoWords) {
  const std::vector<float> alphas{0.5f, 0.5f, 0.5f};
  const std::vector<float> silence(16000, 0.0f);
  expectSegments(align({"hel@@", "\u2581lo", "world"}, alphas, silence), {{0.0, 0.2, "hello"}, {0.2, 0.6, "world"}});
  // A last piece that continues into nothing loses its marker.
  expectSegments(align({"a", "b", "c@@"}, alphas, silence), {{0.0, 0.1, "a"}, {0.1, 0.2, "b"}, {0.2, 0.6, "c"}});
  // One boundary (or none) places nothing.
  EXPECT_TRUE(align({"a"}, std::vector<float>{}, silence).empty());
  EXPECT_TRUE(align({}, alphas, silence).empty());
}

}  // namespace
}  // namespace corvane
