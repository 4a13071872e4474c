// Greedy and beam decoding. The beam search is checked against the exact sum over
// every alignment of tiny inputs: with room for every prefix, it must pick the
// collapsed sequence of highest total probability.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>

#include "Corvane/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;

namespace {

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// The collapsed sequence with the largest summed probability over all V^T paths.
std::vector<int> bestByEnumeration(const CtcFrames& frames, int blank) {
  const size_t classes = frames.front().size();
  std::map<std::vector<int>, double> totals;
  std::vector<size_t> labels(frames.size(), 0);
  while (true) {
    double logProbability = 0;
    std::vector<int> collapsed;
    int previous = -1;
    for (size_t t = 0; t < frames.size(); ++t) {
      const int label = static_cast<int>(labels[t]);
      logProbability += frames[t][labels[t]];
      if (label != blank && label != previous) collapsed.push_back(label);
      previous = label;
    }
    totals[collapsed] += std::exp(logProbability);
    size_t t = 0;
    while (t < labels.size() && ++labels[t] == classes) labels[t++] = 0;
    if (t == labels.size()) break;
  }
  return std::max_element(totals.begin(), totals.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

CtcFrames randomLogSoftmax(std::mt19937& random, int frames, int classes) {
  std::normal_distribution<float> logit(0.0f, 1.5f);
  CtcFrames result(static_cast<size_t>(frames));
  for (auto& frame : result) {
    frame.resize(static_cast<size_t>(classes));
    float sum = 0;
    for (float& v : frame) sum += std::exp(v = logit(random));
    for (float& v : frame) v -= std::log(sum);
  }
  return result;
}

const AsrVocabulary letters{{0, "x"}, {1, "y"}, {2, "z"}};

std::string text(const std::vector<int>& ids) { return decodeCtcTokenIds(ids, letters); }

}  // namespace

TEST(CtcDecoderTest, BeamSearchFindsTheMostProbablePrefixOfAllAlignments) {
  std::mt19937 random(3);
  int differsFromGreedy = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const CtcFrames frames = randomLogSoftmax(random, 5, 3);  // x, y and the blank 2
    const std::string expected = text(bestByEnumeration(frames, 2));
    EXPECT_EQ(ctcBeamSearch(frames, letters, nullptr, 64, 0, 0, 2, 2), expected) << "trial " << trial;
    if (ctcGreedyDecode(frames, letters, 2) != expected) ++differsFromGreedy;
  }
  EXPECT_GT(differsFromGreedy, 0);  // the cases include ones where the best path misleads
}

TEST(CtcDecoderTest, GreedyDecoding) {
  // Arg-max 1, 1, blank, 1 → "y y"; a held token once; empty frames are skipped.
  const CtcFrames frames{{0, 5, 0}, {0, 5, 0}, {}, {0, 0, 5}, {0, 5, 0}};
  EXPECT_EQ(ctcGreedyDecode(frames, {{1, "\u2581y"}}, 2), "y y");
  EXPECT_EQ(ctcGreedyDecode(CtcFrames{{0, 5, 0}, {}, {0, 5, 0}}, letters, 2), "y");
  EXPECT_EQ(ctcGreedyDecode(CtcFrames{}, letters, 2), "");
  // Ties go to the lowest id.
  EXPECT_EQ(ctcGreedyDecode(CtcFrames{{1, 1, 0}}, letters, 2), "x");
  EXPECT_EQ(decodeCtcTokenIds({1, 2, 3, 9}, {{1, "\u2581hel"}, {2, "lo"}, {3, "\u2581world"}}), "hello world");
  EXPECT_EQ(decodeCtcTokenIds({1}, {{1, "\u2581a\u2581\u2581b\n"}}), "a  b\n");
}

TEST(CtcDecoderTest, MultiArraysAreReadThroughTheirStrides) {
  // [1, 2, 3] stored frame-minor: element (t, v) at v * 2 + t.
  std::vector<float> storage{0, 9, 9, 0, 0, 0};
  // frame 0 = (storage[0], storage[2], storage[4]) = (0, 9, 0); frame 1 = (9, 0, 0).
  platform::ml::MLMultiArray strided(storage.data(), {1, 2, 3}, platform::ml::MLMultiArrayDataType::float32, {6, 1, 2});
  EXPECT_EQ(ctcGreedyDecode(strided, letters, 2), "yx");
  EXPECT_EQ(ctcBeamSearch(strided, letters, nullptr, 4, 0, 0, 2, 2), "yx");
  platform::ml::MLMultiArray flat({2, 3}, platform::ml::MLMultiArrayDataType::float32);
  EXPECT_EQ(ctcGreedyDecode(flat, letters, 2), "");
}

TEST(CtcDecoderTest, BeamSearchEdges) {
  const CtcFrames frames{{-0.1f, -3, -3}, {-3, -0.1f, -3}};
  EXPECT_EQ(ctcBeamSearch(CtcFrames{}, letters, nullptr, 4, 0, 0, 2, 2), "");
  EXPECT_EQ(ctcBeamSearch(CtcFrames{{}, {0, 0}}, letters, nullptr, 4, 0, 0, 2, 2), "");
  EXPECT_EQ(ctcBeamSearch(frames, letters, nullptr, 0, 0, 0, 2, 2), "");
  EXPECT_EQ(ctcBeamSearch(frames, letters, nullptr, 4, 0, 0, 2, 0), "");
  EXPECT_EQ(ctcBeamSearch(frames, letters, nullptr, 4, 0, 0, 2, 3), "xy");
  // A blank outside the frame: every id is a candidate and the blank never wins.
  EXPECT_EQ(ctcBeamSearch(CtcFrames{{-3, -3, -0.1f}}, letters, nullptr, 4, 0, 0, 7, 3), "z");
  // A frame shorter than the first: its missing ids count as minus infinity.
  EXPECT_EQ(ctcBeamSearch(CtcFrames{{-3, -0.1f, -3}, {-0.1f}}, letters, nullptr, 4, 0, 0, 2, 2), "yx");
  EXPECT_EQ(logAddExp(minusInfinity, -2.0f), -2.0f);
  EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6f);
}

TEST(CtcDecoderTest, LanguageModelFusionPrefersTheLikelyWord) {
  // Two spellings of one sound: "▁cat" (id 0) is slightly likelier acoustically than
  // "▁kat" (id 1); the language model knows only "kat".
  vesk::testing::TempDir dir;
  std::ofstream(dir / "lm.arpa") << "\\data\\\nngram 1=1\n\n\\1-grams:\n-0.1\tkat\n\\end\\\n";
  const ARPALanguageModel lm = ARPALanguageModel::load(dir / "lm.arpa");
  const AsrVocabulary pieces{{0, "\u2581cat"}, {1, "\u2581kat"}};
  const CtcFrames frames{{std::log(0.5f), std::log(0.45f), std::log(0.05f)}};
  EXPECT_EQ(ctcBeamSearch(frames, pieces, nullptr, 4, 0, 0, 2, 2), "cat");
  // The only word is scored at the end, without history: unknown "cat" costs -23.
  EXPECT_EQ(ctcBeamSearch(frames, pieces, &lm, 4, 0.5f, 0, 2, 2), "kat");
  // Without a word-start piece no word completes before the end either.
  const AsrVocabulary noMarker{{0, "cat"}, {1, "kat"}};
  EXPECT_EQ(ctcBeamSearch(frames, noMarker, &lm, 4, 0.5f, 0, 2, 2), "kat");
}
