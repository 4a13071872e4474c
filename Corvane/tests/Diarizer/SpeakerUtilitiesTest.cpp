/*
 * Checks the free functions that compare, validate, blend and list speaker embeddings without
 * holding a speaker's state. They take values and return new ones, and a refusal comes back as
 * infinity, an empty optional or a failure alternative, often with a log message that tells its
 * cause. The tests therefore look at both the result and the captured log. The later tests combine
 * the earlier steps: validation and normalisation come before adding to a history, blending or
 * merging.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "Corvane/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"

using namespace corvane;
using corvane::testing::basisVector;
namespace su = corvane::SpeakerUtilities;

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
const float floatNaN = std::numeric_limits<float>::quiet_NaN();

class SpeakerUtilitiesTest : public corvane::testing::LogCapturingTest {
 protected:
  // Fixes the log category, so a test names the message alone. Several refusals share one return
  // value, and the message is what tells them apart.
  static bool logged(const std::string& message) { return vesk::testing::logged("SpeakerUtilities", message); }
};

// Entry i lies on axis i modulo 4, at firstSecond + secondStep · i. Two histories with step 2 and
// first seconds 0 and 1 interleave in time without sharing a second.
std::vector<RawEmbedding> history(int count, const std::string& prefix, SpeakerDate start, int secondStep,
                                  int firstSecond) {
  std::vector<RawEmbedding> entries;
  for (int i = 0; i < count; ++i) {
    entries.emplace_back(prefix + std::to_string(i), basisVector(static_cast<std::size_t>(i % 4), 4),
                         start + std::chrono::seconds(firstSecond + secondStep * i));
  }
  return entries;
}

TEST_F(SpeakerUtilitiesTest, CosineDistanceOfDirectionsAndRefusals) {
  const std::vector<float> v = {0.3f, -1.2f, 2.0f, 0.5f};
  EXPECT_NEAR(su::cosineDistance(v, v), 0, 1e-6);
  EXPECT_NEAR(su::cosineDistance(v, {-0.3f, 1.2f, -2.0f, -0.5f}), 2, 1e-6);
  // Length does not matter: (0, 3) is as far from (1, 0) as (0, 1) would be. The scale runs from 0
  // for the same direction over 1 to 2 for the opposite one.
  EXPECT_NEAR(su::cosineDistance({1, 0}, {0, 3}), 1, 1e-6);

  EXPECT_EQ(su::cosineDistance(std::vector<float>(256, 1), std::vector<float>(255, 1)), infinity);
  EXPECT_TRUE(logged("Invalid embeddings: a.count=256, b.count=255"));
  EXPECT_EQ(su::cosineDistance({}, {}), infinity);
  EXPECT_TRUE(logged("Invalid embeddings: a.count=0, b.count=0"));
  EXPECT_EQ(su::cosineDistance({0, 0}, {1, 0}), infinity);
  // NaN in the input becomes infinity and not NaN, so the result still orders correctly when
  // distances are compared.
  EXPECT_EQ(su::cosineDistance({1, floatNaN}, {1, 0}), infinity);
  EXPECT_TRUE(logged("Zero magnitude embedding detected"));
}

TEST_F(SpeakerUtilitiesTest, NearlyUnitVectorsUseTheirDotProduct) {
  // (1, 0) and (0.6, 0.8) scaled so that their squares sum to 1 + excess: within
  // 0.001 of unit length the dot product itself is the similarity.
  for (const auto& [excess, expected] : {std::pair{0.0005f, 1 - 0.6f * 1.0005f}, std::pair{0.002f, 0.4f}}) {
    // Both vectors carry the scale, so their dot product is 0.6 · (1 + excess). For 0.0005 that is
    // 0.6003, used as it is, and the distance is 0.3997. For 0.002 the lengths are divided out and
    // the distance is exactly 0.4; without the division it would be 0.3988.
    const float scale = std::sqrt(1 + excess);
    EXPECT_NEAR(su::cosineDistance({scale, 0}, {0.6f * scale, 0.8f * scale}), expected, 2e-6) << excess;
  }
}

TEST_F(SpeakerUtilitiesTest, CosineDistanceMatchesADoublePrecisionReference) {
  // A fixed seed makes the trials, and so a failure's trial number, repeatable.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1, 1);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> a(256), b(256);
    for (std::size_t i = 0; i < 256; ++i) {
      a[i] = uniform(random);
      // Even trials make b a slightly disturbed copy of a, which tests small distances. The block
      // below replaces both vectors when trial modulo 4 is 0 or 1, so the copies remain for
      // remainder 2 and the independent pairs for 3.
      b[i] = trial % 2 ? uniform(random) : a[i] + 0.1f * uniform(random);
    }
    // Half of the trials as unit vectors, as the speaker database stores them.
    if (trial % 4 < 2) {
      a = corvane::testing::randomUnitVector(random);
      b = corvane::testing::randomUnitVector(random);
    }
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < 256; ++i) {
      dot += static_cast<double>(a[i]) * b[i];
      na += static_cast<double>(a[i]) * a[i];
      nb += static_cast<double>(b[i]) * b[i];
    }
    const double reference = 1 - dot / std::sqrt(na * nb);
    EXPECT_NEAR(su::cosineDistance(a, b), reference, 1e-5) << trial;
  }
}

TEST_F(SpeakerUtilitiesTest, EmbeddingValidation) {
  // The minimum is held against the length and not the sum of squares: 0.2 passes 0.1, while its
  // square, 0.04, would not.
  EXPECT_TRUE(su::validateEmbedding({0.2f, 0}, 0.1f));
  EXPECT_FALSE(su::validateEmbedding({}, 0.1f));
  EXPECT_TRUE(logged("Empty embedding"));
  EXPECT_FALSE(su::validateEmbedding({0, 0}, 0.1f));
  EXPECT_TRUE(logged("Low magnitude embedding: 0.0"));
  EXPECT_FALSE(su::validateEmbedding({1, floatNaN}, 0.1f));
  EXPECT_TRUE(logged("Low magnitude embedding: nan"));
  // An infinite element gives an infinite length, which passes the minimum and needs the check for
  // finite values. NaN fails the minimum itself and so is reported as low magnitude.
  EXPECT_FALSE(su::validateEmbedding({1, infinity}, 0.1f));
  EXPECT_TRUE(logged("Embedding contains NaN or Inf"));
}

TEST_F(SpeakerUtilitiesTest, AssignmentDecisionsWithTheDesktopPreset) {
  const auto preset = su::AssignmentConfig::current();
  // A very near match is assigned even when short, but updates the speaker at 4 seconds and not at
  // 2. At 5 seconds, distance 0.4 updates and 0.5 assigns alone. The limit 0.65 itself is already
  // too far. NaN compares false with every limit, so it passes by both the match and the distance
  // refusal.
  const struct {
    float distance, duration;
    bool assign, update;
    const char* reason;
  } cases[] = {
      {0.1f, 2, true, false, "Very high confidence match"},
      {0.1f, 4, true, true, "Very high confidence match"},
      {0.4f, 5, true, true, "Sufficient confidence and duration"},
      {0.5f, 5, true, false, "Sufficient confidence and duration"},
      {0.6f, 0.5f, false, false, "Duration too short"},
      {0.7f, 5, false, false, "Distance too far"},
      {0.65f, 5, false, false, "Distance too far"},
      {floatNaN, 5, false, false, "Duration too short"},
  };
  for (const auto& c : cases) {
    const auto decision = su::shouldAssignSpeaker(c.distance, c.duration, preset);
    EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance << " " << c.duration;
    EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance << " " << c.duration;
    EXPECT_EQ(decision.reason, c.reason) << c.distance << " " << c.duration;
  }
  // Confidence is one minus the distance.
  EXPECT_FLOAT_EQ(su::shouldAssignSpeaker(0.1f, 2, preset).confidence, 0.9f);
  EXPECT_EQ(su::AssignmentConfig::iOS().maxDistanceForAssignment, 0.55f);
}

TEST_F(SpeakerUtilitiesTest, SpeakerCreationChecksDurationAndEmbedding) {
  const auto preset = su::AssignmentConfig::macOS();
  const auto tooShort = su::validateSpeakerCreation("4", std::nullopt, 3.9f, {1, 0}, preset);
  ASSERT_TRUE(std::holds_alternative<su::SpeakerCreationFailure>(tooShort));
  EXPECT_EQ(std::get<su::SpeakerCreationFailure>(tooShort).reason, "Duration 3.9 < minimum 4.0");

  // Five seconds pass the duration check, so the refusal comes from the embedding, whose length is
  // 0.01.
  EXPECT_FALSE(su::createSpeaker("4", std::nullopt, 5, {0.01f, 0}, preset));
  EXPECT_TRUE(logged("Failed to create speaker: Invalid embedding: failed quality checks"));

  const auto params = su::validateSpeakerCreation("4", std::nullopt, 5, {3, 4}, preset);
  ASSERT_TRUE(std::holds_alternative<su::SpeakerCreationParams>(params));
  // The default name here is built from the id, unlike the Speaker constructor, which takes the
  // bare id.
  EXPECT_EQ(std::get<su::SpeakerCreationParams>(params).name, "Speaker 4");
  EXPECT_EQ(std::get<su::SpeakerCreationParams>(params).embedding, (std::vector<float>{0.6f, 0.8f}));

  const auto speaker = su::createSpeaker("4", "Ada", 5, {3, 4}, preset);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->name, "Ada");
  EXPECT_EQ(speaker->updateCount, 1);
  EXPECT_FALSE(speaker->isPermanent);
}

TEST_F(SpeakerUtilitiesTest, ClosestCandidateAndEmbeddingUpdate) {
  const std::vector<Speaker> candidates = {Speaker("a", std::nullopt, {0, 1}, 0), Speaker("b", std::nullopt, {1, 1}, 0),
                                           Speaker("c", std::nullopt, {1, 1}, 0)};
  // The distance to a is about 0.331, to b and c about 0.0014.
  const auto closest = su::findClosestSpeaker({1, 0.9f}, candidates);
  ASSERT_TRUE(closest.speaker);
  EXPECT_EQ(closest.speaker->id(), "b");  // c is as close; the earlier wins
  EXPECT_FALSE(su::findClosestSpeaker({1, 0}, {}).speaker);
  EXPECT_EQ(su::findClosestSpeaker({0, 0}, candidates).distance, infinity);

  const auto updated = su::updateEmbedding({1, 0}, {0, 2}, 0.9f);
  ASSERT_TRUE(updated);
  // (0, 2) is scaled to (0, 1) first, so the blend is (0.9, 0.1) and the result about (0.994,
  // 0.110). Unscaled, the second part would weigh twice as much.
  const float norm = std::hypot(0.9f, 0.1f);
  EXPECT_NEAR((*updated)[0], 0.9f / norm, 1e-6);
  EXPECT_NEAR((*updated)[1], 0.1f / norm, 1e-6);
  EXPECT_FALSE(su::updateEmbedding({1, 0}, {0, 1, 0}, 0.9f));
  EXPECT_FALSE(su::updateEmbedding({}, {}, 0.9f));
  EXPECT_TRUE(logged("Invalid embeddings for update"));
}

TEST_F(SpeakerUtilitiesTest, RawEmbeddingListsAddRemoveAndMerge) {
  const SpeakerDate start = std::chrono::system_clock::now();
  const auto full = su::addRawEmbedding(history(50, "e", start, 1, 0), "new", {0, 0, 3, 4}, start, 50);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->updated.size(), 50u);
  EXPECT_EQ(full->updated.front().segmentId(), "e1");
  EXPECT_EQ(full->updated.back().segmentId(), "new");
  EXPECT_EQ(full->updated.back().embedding(), (std::vector<float>{0, 0, 0.6f, 0.8f}));
  EXPECT_TRUE(full->shouldRecalculate);
  // One entry plus one gives two and asks for no recalculation; two plus one gives three and does.
  EXPECT_FALSE(su::addRawEmbedding(history(1, "e", start, 1, 0), "x", {1, 0}, start, 50)->shouldRecalculate);
  EXPECT_TRUE(su::addRawEmbedding(history(2, "e", start, 1, 0), "x", {1, 0}, start, 50)->shouldRecalculate);
  EXPECT_FALSE(su::addRawEmbedding({}, "seg", {0.01f}, start, 50));
  EXPECT_TRUE(logged("Invalid embedding for segment seg"));

  const auto removal = su::removeRawEmbedding(history(1, "e", start, 1, 0), "e0");
  EXPECT_TRUE(removal.updated.empty());
  ASSERT_TRUE(removal.removed);
  EXPECT_FALSE(removal.shouldRecalculate);
  EXPECT_FALSE(su::removeRawEmbedding(history(2, "e", start, 1, 0), "zz").removed);

  // Thirty and thirty: the fifty newest, newest first (b at odd seconds is newest).
  const auto merged = su::mergeSpeakers(history(30, "a", start, 2, 0), 3, history(30, "b", start, 2, 1), 4, 50);
  ASSERT_EQ(merged.mergedRaw.size(), 50u);
  EXPECT_EQ(merged.mergedRaw.front().segmentId(), "b29");
  EXPECT_EQ(merged.mergedRaw.back().segmentId(), "a5");
  EXPECT_EQ(merged.mergedDuration, 7);
  ASSERT_TRUE(merged.newMainEmbedding);
  const auto small = su::mergeSpeakers(history(10, "a", start, 1, 0), 1, history(10, "b", start, 1, 0), 1, 50);
  ASSERT_EQ(small.mergedRaw.size(), 20u);
  // Twenty fit the limit, so the lists are joined unsorted and b begins at index 10, although its
  // times equal those of a.
  EXPECT_EQ(small.mergedRaw[10].segmentId(), "b0");
  EXPECT_FALSE(su::mergeSpeakers({}, 0, {}, 0, 50).newMainEmbedding);
}

TEST_F(SpeakerUtilitiesTest, UpdateWithASegment) {
  const SpeakerDate start = std::chrono::system_clock::now();
  const auto result =
      su::updateSpeakerWithSegment({1, 0, 0, 0}, history(2, "e", start, 1, 0), 5, {0, 4, 0, 0}, 2, "seg", 0.9f, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->updatedDuration, 7);
  EXPECT_EQ(result->updatedRawEmbeddings.size(), 3u);
  EXPECT_TRUE(result->shouldRecalculate);
  ASSERT_TRUE(result->updatedMainEmbedding);
  // The blend starts from the main embedding passed in, (1, 0, 0, 0), and not from the mean of the
  // history, so the second element is about 0.110.
  EXPECT_NEAR((*result->updatedMainEmbedding)[1], 0.1f / std::hypot(0.9f, 0.1f), 1e-6);
  // Half a second is below the minimum of 1 given as the last argument; the next call is long
  // enough but too weak.
  EXPECT_FALSE(su::updateSpeakerWithSegment({1, 0}, {}, 0, {0, 1}, 0.5f, "s", 0.9f, 1));
  EXPECT_FALSE(su::updateSpeakerWithSegment({1, 0}, {}, 0, {0, 0.01f}, 2, "s", 0.9f, 1));
}

TEST_F(SpeakerUtilitiesTest, AveragingSkipsOtherLengths) {
  const auto average = su::averageEmbeddings({{1, 0}, {0, 1}, {5, 5, 5}});
  ASSERT_TRUE(average);
  EXPECT_NEAR((*average)[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR((*average)[1], std::sqrt(0.5f), 1e-6);
  EXPECT_FALSE(su::averageEmbeddings({}));
  // The first embedding sets the length. When it is empty there is no result, even with a usable
  // one behind it.
  EXPECT_FALSE(su::averageEmbeddings({{}, {1}}));
}

}  // namespace
