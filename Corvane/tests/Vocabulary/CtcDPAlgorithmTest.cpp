// The keyword tables against a brute-force enumeration of every CTC alignment on tiny
// inputs, and the worked cases of the detection rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "Corvane/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

using namespace corvane;
namespace dp = corvane::CtcDPAlgorithm;

namespace {

struct Best {
  float score = dp::sentinel;
  int64_t start = 0;
  int64_t end = 0;
};

// Every label sequence over frames [start, row) that begins with the first keyword
// token and collapses (repeats merged, blanks dropped) to the keyword.
Best bruteForce(const CtcFrames& frames, const std::vector<int>& keyword, int blank, int64_t row) {
  const int classes = static_cast<int>(frames.front().size());
  Best best;
  for (int64_t start = 0; start < row; ++start) {
    const auto length = static_cast<size_t>(row - start);
    std::vector<int> labels(length, 0);
    std::function<void(size_t)> visit = [&](size_t at) {
      if (at < length) {
        for (int label = 0; label < classes; ++label) {
          labels[at] = label;
          visit(at + 1);
        }
        return;
      }
      if (labels.front() != keyword.front()) return;
      std::vector<int> collapsed;
      int previous = -1;
      int64_t lastEmission = 0;
      for (size_t i = 0; i < length; ++i) {
        if (labels[i] != blank) {
          if (labels[i] != previous) collapsed.push_back(labels[i]);
          lastEmission = start + static_cast<int64_t>(i) + 1;
        }
        previous = labels[i];
      }
      if (collapsed != keyword) return;
      float score = 0;
      for (size_t i = 0; i < length; ++i)
        score += frames[static_cast<size_t>(start) + i][static_cast<size_t>(labels[i])];
      if (score > best.score) best = {score, start, lastEmission};
    };
    visit(0);
  }
  return best;
}

CtcFrames randomFrames(std::mt19937& random, int frames, int classes) {
  std::uniform_real_distribution<float> value(-6.0f, 0.0f);
  CtcFrames result(static_cast<size_t>(frames), std::vector<float>(static_cast<size_t>(classes)));
  for (auto& frame : result)
    for (float& v : frame) v = value(random);
  return result;
}

}  // namespace

TEST(CtcDPAlgorithmTest, TablesMatchEveryAlignment) {
  std::mt19937 random(7);
  const std::vector<std::vector<int>> keywords{{0}, {0, 1}, {1, 1}, {0, 1, 0}, {1, 0, 0}};
  for (int trial = 0; trial < 12; ++trial) {
    const CtcFrames frames = randomFrames(random, 6, 3);  // ids 0, 1 and the blank 2
    for (const std::vector<int>& keyword : keywords) {
      const dp::DPTables tables = dp::fillDPTable(frames, keyword, 2);
      for (int64_t row = 0; row <= 6; ++row) {
        for (size_t j = 1; j <= keyword.size(); ++j) {
          const std::vector<int> prefix(keyword.begin(), keyword.begin() + static_cast<ptrdiff_t>(j));
          const Best expected = row == 0 ? Best{} : bruteForce(frames, prefix, 2, row);
          const auto column = static_cast<int64_t>(j);
          SCOPED_TRACE(::testing::Message()
                       << "trial " << trial << " keyword size " << keyword.size() << " row " << row << " column " << j);
          if (expected.score == dp::sentinel) {
            EXPECT_LE(tables.score(row, column), -1.7e38f);
            continue;
          }
          EXPECT_NEAR(tables.score(row, column), expected.score, 1e-4f);
          EXPECT_EQ(tables.startFrame(row, column), expected.start);
          EXPECT_EQ(tables.endFrame(row, column), expected.end);
        }
        EXPECT_EQ(tables.score(row, 0), 0.0f);
      }
    }
  }
}

TEST(CtcDPAlgorithmTest, FiveFrameExampleTakesTheEndFromTheLastEmission) {
  const CtcFrames frames{{-20, 0}, {-20, 0}, {0, -20}, {-20, 0}, {-20, 0}};
  const dp::DPTables tables = dp::fillDPTable(frames, std::vector<int>{0}, 1);
  const std::vector<float> expected{-20, -20, 0, 0, 0};
  for (int64_t row = 1; row <= 5; ++row) EXPECT_EQ(tables.score(row, 1), expected[static_cast<size_t>(row - 1)]);
  EXPECT_EQ(dp::ctcWordSpotMultiple(frames, std::vector<int>{0}, -15, true, 1),
            (std::vector<dp::Detection>{{0, 2, 3}}));
}

TEST(CtcDPAlgorithmTest, RepeatedTokensNeedABlankBetweenThem) {
  // Token 0 on every frame: two different tokens fit two frames, a repeat needs three.
  const CtcFrames twoFrames{{0, -1, -5}, {-1, 0, -5}};
  EXPECT_GT(dp::fillDPTable(twoFrames, std::vector<int>{0, 1}, 2).score(2, 2), -2.0f);
  EXPECT_LE(dp::fillDPTable(twoFrames, std::vector<int>{0, 0}, 2).score(2, 2), -1.7e38f);
  const CtcFrames threeFrames{{0, -1, -5}, {-9, -9, 0}, {0, -1, -5}};
  EXPECT_EQ(dp::fillDPTable(threeFrames, std::vector<int>{0, 0}, 2).score(3, 2), 0.0f);
}

TEST(CtcDPAlgorithmTest, WildcardsAndOutOfRangeIds) {
  const CtcFrames frames{{-1, -2}, {-3, -1}, {-2, -2}, {-1, -4}};
  // Only a wildcard: normalized by 1, score 0 everywhere, one detection over the whole utterance.
  EXPECT_EQ(dp::ctcWordSpotMultiple(frames, std::vector<int>{-1}, -5, true, 1),
            (std::vector<dp::Detection>{{0, 0, 4}}));
  EXPECT_EQ(dp::nonWildcardCount(std::vector<int>{-1, 3, -1, 4}), 2);
  // An id outside the frames is unreachable at every threshold above the sentinel.
  for (int id : {2, 7, -3}) {
    EXPECT_TRUE(dp::ctcWordSpotMultiple(frames, std::vector<int>{id}, -1e30f, true, 1).empty()) << id;
  }
  // A blank id outside the frame makes blank frames free: the token's own frame is the score.
  EXPECT_EQ(dp::fillDPTable(frames, std::vector<int>{0}, 9).score(4, 1), -1.0f);
  EXPECT_TRUE(dp::ctcWordSpotMultiple(frames, std::vector<int>{}, -5, true, 1).empty());
  EXPECT_TRUE(dp::ctcWordSpotMultiple(CtcFrames{{0, 0}}, std::vector<int>{0, 1}, -5, true, 1).empty());
}

TEST(CtcDPAlgorithmTest, PeaksAndMerging) {
  // Two separate peaks of token 0 (blank 1), one at frame 1 and one at frame 5.
  const CtcFrames frames{{-9, 0}, {0, -9}, {-9, 0}, {-9, -1}, {-9, 0}, {-0.5f, -9}, {-9, 0}};
  const auto apart = dp::ctcWordSpotMultiple(frames, std::vector<int>{0}, -15, false, 1);
  ASSERT_GE(apart.size(), 2u);
  EXPECT_EQ(apart.front().startFrame, 1);
  EXPECT_EQ(apart.back().startFrame, 5);
  // A threshold above every peak leaves nothing, and the fallback adds nothing.
  EXPECT_TRUE(dp::ctcWordSpotMultiple(frames, std::vector<int>{0}, 1.0f, true, 1).empty());
  // Overlapping and merely touching records merge; the better one gives score and start.
  EXPECT_EQ(dp::mergeOverlapping({{-2.0f, 15, 25}, {-3.0f, 10, 20}}), (std::vector<dp::Detection>{{-2.0f, 15, 25}}));
  EXPECT_EQ(dp::mergeOverlapping({{-3.0f, 10, 20}, {-3.0f, 20, 22}, {-1.0f, 30, 31}}),
            (std::vector<dp::Detection>{{-3.0f, 10, 22}, {-1.0f, 30, 31}}));
  // Every row tied: only the last row passes the peak test.
  const CtcFrames flat{{0, 0}, {0, 0}, {0, 0}};
  EXPECT_EQ(dp::ctcWordSpotMultiple(flat, std::vector<int>{-1}, -5, false, 1), (std::vector<dp::Detection>{{0, 0, 3}}));
}
