/*
 * Checks how powerset class scores become log-probabilities and speaker weights. The first test
 * pins the tables that map a class to its speakers; the second decodes a small hand-made score
 * tensor with such a table and reads the outcome through the two output tensors and an observer.
 * Expected values follow from softmax arithmetic, so no model is involved.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "Corvane/Diarizer/Offline/Segmentation/SegmentationDecoding.hpp"

using namespace corvane;

namespace segmentation_decoding_test {

TEST(SegmentationPowerset, ReadsSpeakersAndOverlapsFromTheClassCount) {
  struct Case {
    std::int64_t classes;
    std::int64_t speakers;
    std::size_t entries;
    std::vector<int> lastEntry;
  };
  // Entry counts are sums over the sizes of the speaker sets: 8 = 1 + 3 + 3 + 1, 7 = 1 + 3 + 3
  // without the triple, 11 = 1 + 4 + 6 for four speakers, 4 = 1 + 2 + 1 for two.
  for (const Case& c : std::vector<Case>{{8, 3, 8, {0, 1, 2}},
                                         {7, 3, 7, {1, 2}},
                                         {11, 4, 11, {2, 3}},
                                         {4, 2, 4, {0, 1}},
                                         // No powerset gives 9 or 0 classes: the three-speaker table.
                                         {9, 3, 8, {0, 1, 2}},
                                         {0, 3, 8, {0, 1, 2}}}) {
    const SegmentationPowerset powerset = SegmentationPowerset::forClassCount(c.classes);
    EXPECT_EQ(powerset.speakerCount, c.speakers) << c.classes;
    ASSERT_EQ(powerset.classes.size(), c.entries) << c.classes;
    EXPECT_EQ(powerset.classes.back(), c.lastEntry) << c.classes;
  }
  EXPECT_EQ(SegmentationPowerset::threeSpeakers().classes,
            (std::vector<std::vector<int>>{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}}));
}

struct RecordingObserver final : SegmentationDecodingObserver {
  void frameDecoded(std::size_t bestClass, std::span<const float> probabilities) override {
    bests.push_back(bestClass);
    // The span is reduced to its sum during the call, so nothing refers to the decoder's buffer
    // afterwards.
    sums.push_back(std::accumulate(probabilities.begin(), probabilities.end(), 0.0f));
  }
  std::vector<std::size_t> bests;
  std::vector<float> sums;
};

TEST(SegmentationDecoding, NormalisesEachFrameAndMarksTheSpeakersOfItsBestClass) {
  // Nine classes against the eight-entry table: class 8 maps to the last entry.
  Tensor3<float> scores({2, 2, 9}, 0.0f);
  scores(0, 1, 7) = 4;  // speakers 0, 1 and 2
  scores(1, 0, 8) = 2;  // beyond the table
  scores(1, 1, 2) = 3;  // speaker 1
  scores(1, 1, 5) = 3;  // an equal later maximum loses
  Tensor3<float> logProbs({2, 2, 9});
  // Filled with -1 so that a 0 read back later must have been written by the decoder.
  Tensor3<float> weights({2, 2, 3}, -1.0f);
  RecordingObserver observer;
  decodeSegmentation(scores, SegmentationPowerset::threeSpeakers(), logProbs, weights, &observer);

  // Frames arrive window by window: (0,0), (0,1), (1,0), (1,1). The observer gets the raw class 8,
  // although its speakers are taken from entry 7.
  EXPECT_EQ(observer.bests, (std::vector<std::size_t>{0, 7, 8, 2}));
  for (const float sum : observer.sums) EXPECT_NEAR(sum, 1.0f, 1e-6f);
  // Equal scores: class 0, nobody speaks, every class at ln(1/9).
  for (const float value : logProbs[0][0]) EXPECT_NEAR(value, -std::log(9.0f), 1e-6f);
  const auto row = [&](std::size_t w, std::size_t f) {
    const auto values = weights[w][f];
    return std::vector<float>(values.begin(), values.end());
  };
  EXPECT_EQ(row(0, 0), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(row(0, 1), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(row(1, 0), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(row(1, 1), (std::vector<float>{0, 1, 0}));
  // Normalising subtracts one common term from a frame, so the raw gap of 4 between the two
  // classes survives.
  EXPECT_NEAR(logProbs(0, 1, 7) - logProbs(0, 1, 0), 4.0f, 1e-5f);

  // Without an observer the result is the same.
  Tensor3<float> quietLogProbs({2, 2, 9});
  Tensor3<float> quietWeights({2, 2, 3});
  decodeSegmentation(scores, SegmentationPowerset::threeSpeakers(), quietLogProbs, quietWeights);
  EXPECT_EQ(quietLogProbs, logProbs);
  EXPECT_EQ(quietWeights, weights);
}

}  // namespace segmentation_decoding_test
