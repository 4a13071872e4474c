/*
 * Exercises SpeakerManager, which keeps a set of speakers by id and decides whether a voice
 * embedding belongs to a stored one or founds a new one. Most embeddings are axis vectors:
 * different axes are at cosine distance 1 and never match, equal axes are at 0, so outcomes follow
 * from the axis numbers. The tests run sequences of calls on the fixture's manager and check
 * records, log lines and the id that the next speaker would get. The last test replaces the axes
 * with random vectors and a brute-force search.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Corvane/Diarizer/Clustering/SpeakerManager.hpp"
#include "Corvane/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "Corvane/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"

using namespace corvane;
using corvane::testing::basisVector;

namespace {

// A unit vector at cosine distance `distance` from axis 0, in the plane of axes 0 and 1.
std::vector<float> atDistance(float distance) {
  std::vector<float> vector(256, 0.0f);
  // For a distance of 0.3 the vector is (0.7, sqrt(1 - 0.49)), about (0.7, 0.714), which already
  // has length 1. The distance must lie in 0 to 2, or the root below is taken of a negative
  // number.
  vector[0] = 1 - distance;
  vector[1] = std::sqrt(1 - vector[0] * vector[0]);
  // Removes the rounding left by the float square root.
  return VDSPOperations::l2Normalize(vector);
}

Speaker known(const std::string& id, std::size_t axis, bool permanent = false) {
  return Speaker(id, std::nullopt, basisVector(axis), 1, std::nullopt, std::nullopt, permanent);
}

class SpeakerManagerTest : public corvane::testing::LogCapturingTest {
 protected:
  // The diarizer's thresholds for a clustering threshold of 0.7.
  SpeakerManager manager{0.84f, 0.56f, 1.0f, 2.0f};

  static bool logged(const std::string& message) { return vesk::testing::logged("SpeakerManager", message); }
  // The id the next created speaker gets.
  std::string nextCreatedId() {
    // The probe goes to a copy, so asking uses up no id and adds no speaker. No test stores a
    // speaker on axis 255, and 5 seconds is long enough, so the copy creates a new one; an empty
    // string means that it refused.
    SpeakerManager copy = manager;
    const auto created = copy.assignSpeaker(basisVector(255), 5);
    return created ? created->id() : "";
  }
};

TEST_F(SpeakerManagerTest, FirstEmbeddingFoundsSpeakerOne) {
  const auto speaker = manager.assignSpeaker(basisVector(0), 2);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->id(), "1");
  EXPECT_EQ(speaker->name, "Speaker 1");
  EXPECT_EQ(speaker->updateCount, 1);
  EXPECT_EQ(speaker->rawEmbeddings.size(), 1u);
  EXPECT_EQ(speaker->duration, 2);
  EXPECT_TRUE(logged("Created new speaker 1 (distance to closest: inf)"));
  // Axis 1 is at distance 1 from axis 0, beyond the threshold of 0.84, so a second speaker is
  // founded.
  EXPECT_EQ(manager.assignSpeaker(basisVector(1), 2)->id(), "2");
  EXPECT_TRUE(logged("Created new speaker 2 (distance to closest: 1.0)"));
}

TEST_F(SpeakerManagerTest, RefusedEmbeddingsUseNoId) {
  EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(255, 1), 5));
  EXPECT_TRUE(logged("Invalid embedding size: 255"));
  EXPECT_FALSE(manager.assignSpeaker(basisVector(0), 0.5f));
  EXPECT_TRUE(logged("Audio segment too short (0.5s) to create new speaker"));
  EXPECT_EQ(manager.speakerCount(), 0u);
  // Both refusals left the counter at 1. A segment of exactly the minimum of one second is long
  // enough.
  EXPECT_EQ(manager.assignSpeaker(basisVector(0), 1)->id(), "1");
}

TEST_F(SpeakerManagerTest, MatchingIsStrictInAssignmentAndInclusiveInSearch) {
  manager.assignSpeaker(basisVector(0), 2);
  const std::vector<float> probe = atDistance(0.3f);
  // Taken from the library's own distance function, so that the threshold set next equals the
  // distance bit for bit. A value worked out by hand could fall on either side.
  const float distance = SpeakerUtilities::cosineDistance(manager.getSpeaker("1")->currentEmbedding, probe);
  manager.speakerThreshold = distance;
  EXPECT_EQ(manager.findSpeaker(probe).id, "1");
  ASSERT_EQ(manager.findMatchingSpeakers(probe).size(), 1u);
  // A threshold passed as an argument takes the place of the manager's own, here at half the
  // distance.
  EXPECT_FALSE(manager.findSpeaker(probe, distance / 2).id);

  // The copy keeps the refused call away from the manager. At this distance the probe matches
  // nobody, and half a second is too short to found a speaker.
  SpeakerManager tooShort = manager;
  EXPECT_FALSE(tooShort.assignSpeaker(probe, 0.5f));
  // Assignment needs a distance below the threshold; an equal one founds speaker 2, although the
  // search above found speaker 1.
  EXPECT_EQ(manager.assignSpeaker(probe, 2)->id(), "2");
}

TEST_F(SpeakerManagerTest, CloseMatchesMoveTheSpeakerFarOnesOnlyAddTime) {
  manager.assignSpeaker(basisVector(0), 2);
  const Speaker before = *manager.getSpeaker("1");

  // Between the two thresholds: duration and date only.
  const auto far = manager.assignSpeaker(atDistance(0.7f), 3);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->id(), "1");
  EXPECT_EQ(far->duration, 5);
  EXPECT_EQ(far->updateCount, 1);
  EXPECT_EQ(far->currentEmbedding, before.currentEmbedding);
  EXPECT_EQ(far->rawEmbeddings.size(), 1u);
  EXPECT_GE(far->updatedAt, before.updatedAt);

  // Below the update threshold: history, main embedding and count follow.
  const auto close = manager.assignSpeaker(atDistance(0.2f), 1);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->updateCount, 2);
  EXPECT_EQ(close->rawEmbeddings.size(), 2u);
  EXPECT_EQ(close->duration, 6);
  // The stored embedding had 0 on axis 1; a positive value shows that it moved towards the probe.
  EXPECT_GT(close->currentEmbedding[1], 0);
  EXPECT_EQ(manager.speakerCount(), 1u);
}

TEST_F(SpeakerManagerTest, IdsSortAsTextAndSeedingSetsTheNextId) {
  manager.initializeKnownSpeakers({known("3", 3), known("7", 7), known("alice", 9)});
  EXPECT_EQ(manager.speakerCount(), 3u);
  // The next id is one above the highest numeric id, 7; "alice" takes no part in the count.
  EXPECT_EQ(nextCreatedId(), "8");
  manager.upsertSpeaker(known("10", 10));
  // Ids are compared as text, so "10" comes before "3".
  EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"10", "3", "7", "alice"}));
  // None of these speakers was given a name, so the id stands in for it.
  EXPECT_EQ(manager.getCurrentSpeakerNames(), manager.speakerIds());
  EXPECT_EQ(nextCreatedId(), "11");
  EXPECT_TRUE(logged("Initialized with 3 known speakers, next ID will be: 8"));
}

TEST_F(SpeakerManagerTest, SeedingModesAndPermanence) {
  for (int i = 1; i <= 5; ++i) manager.assignSpeaker(basisVector(static_cast<std::size_t>(i)), 2);
  const Speaker stored = *manager.getSpeaker("2");

  // The default mode keeps the existing speaker 2, and a vector of 512 values is turned away.
  // Neither changes the next id, which stays one above the five assigned.
  manager.initializeKnownSpeakers({known("2", 40), Speaker("wide", std::nullopt, std::vector<float>(512, 1), 1)});
  EXPECT_EQ(manager.getSpeaker("2")->currentEmbedding, stored.currentEmbedding);
  EXPECT_FALSE(manager.hasSpeaker("wide"));
  EXPECT_TRUE(logged("Speaker 2 is already initialized. Skipping new speaker."));
  EXPECT_TRUE(logged("Skipping speaker wide - invalid embedding size: 512"));
  EXPECT_EQ(nextCreatedId(), "6");

  manager.initializeKnownSpeakers({known("2", 40)}, SpeakerInitializationMode::overwrite);
  EXPECT_EQ(manager.getSpeaker("2")->currentEmbedding, basisVector(40));

  Speaker named = known("3", 41);
  named.name = "Ada";
  named.rawEmbeddings.emplace_back("S", basisVector(41), SpeakerDate{});
  manager.initializeKnownSpeakers({named}, SpeakerInitializationMode::merge);
  EXPECT_EQ(manager.getSpeaker("3")->name, "Ada");
  // Merging joins the histories: one entry from the first assignment and one brought by the seeded
  // record.
  EXPECT_EQ(manager.getSpeaker("3")->rawEmbeddings.size(), 2u);

  manager.makeSpeakerPermanent("4");
  // Permanence shields the record in both modes, so its embedding stays on axis 4.
  manager.initializeKnownSpeakers({known("4", 42)}, SpeakerInitializationMode::overwrite);
  manager.initializeKnownSpeakers({known("4", 42)}, SpeakerInitializationMode::merge);
  EXPECT_EQ(manager.getSpeaker("4")->currentEmbedding, basisVector(4));
  EXPECT_TRUE(logged("Failed to overwrite Speaker 4 because it is permanent. Skipping"));
  EXPECT_TRUE(logged("Failed to merge Speaker 4 into Speaker 4 because the existing speaker is permanent. Skipping"));
  // The last argument lifts the protection. The new record is not permanent itself, so speaker 4
  // loses the mark here and does not survive the reset below.
  manager.initializeKnownSpeakers({known("4", 42)}, SpeakerInitializationMode::overwrite, false);
  EXPECT_EQ(manager.getSpeaker("4")->currentEmbedding, basisVector(42));

  // reset mode empties first, keeping the permanent record "5".
  manager.makeSpeakerPermanent("5");
  manager.initializeKnownSpeakers({known("9", 9)}, SpeakerInitializationMode::reset);
  EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"5", "9"}));
  EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"5"}));
}

TEST_F(SpeakerManagerTest, ResetRecomputesTheCounters) {
  for (int i = 1; i <= 5; ++i) manager.assignSpeaker(basisVector(static_cast<std::size_t>(i)), 2);
  manager.makeSpeakerPermanent("5");
  SpeakerManager keeping = manager;
  keeping.reset(true);
  EXPECT_EQ(keeping.speakerIds(), (std::vector<std::string>{"5"}));
  // The counter is set from the speakers that remain: 5 is the highest, so 6 comes next.
  EXPECT_EQ(keeping.assignSpeaker(basisVector(100), 2)->id(), "6");
  manager.reset(false);
  EXPECT_EQ(manager.speakerCount(), 0u);
  // With the permanent speaker gone too, numbering starts again at 1.
  EXPECT_EQ(nextCreatedId(), "1");
  EXPECT_TRUE(logged("Speaker database reset"));
}

TEST_F(SpeakerManagerTest, UpsertsInsertReplaceAndCheckTheEmbedding) {
  manager.upsertSpeaker("42", std::nullopt, basisVector(1), 3);
  EXPECT_EQ(nextCreatedId(), "43");
  // Without a name the id is used.
  EXPECT_EQ(manager.getSpeaker("42")->name, "42");
  manager.makeSpeakerPermanent("42");

  std::vector<float> unnormalised = basisVector(2);
  // A vector of length 5 along axis 2; the stored embedding must come back with length 1.
  unnormalised[2] = 5;
  manager.upsertSpeaker("42", "Ada", unnormalised, 7, {}, 9, std::nullopt, std::nullopt, false);
  const Speaker updated = *manager.getSpeaker("42");
  // Passing false does not take permanence away, and permanence does not stop an upsert from
  // replacing the other values.
  EXPECT_TRUE(updated.isPermanent);
  EXPECT_EQ(updated.name, "Ada");
  EXPECT_EQ(updated.currentEmbedding, basisVector(2));
  EXPECT_EQ(updated.updateCount, 9);
  EXPECT_EQ(updated.duration, 7);

  // A wrong length leaves an existing speaker as it was, and the next call shows that it creates
  // none either.
  manager.upsertSpeaker("42", std::nullopt, std::vector<float>(255, 1), 1);
  manager.upsertSpeaker("new", std::nullopt, std::vector<float>(3, 1), 1);
  EXPECT_EQ(manager.getSpeaker("42")->currentEmbedding, basisVector(2));
  EXPECT_FALSE(manager.hasSpeaker("new"));
  EXPECT_TRUE(logged("Failed to upsert speaker 42 - invalid embedding size: 255"));
}

TEST_F(SpeakerManagerTest, MergingAndMergeablePairs) {
  // Speakers 1 and 2 share an axis, as do 3 and 4, so there are two pairs at distance 0; between
  // the pairs the distance is 1.
  manager.initializeKnownSpeakers({known("1", 0), known("2", 0), known("3", 5, true), known("4", 5, true)});
  // Merging a speaker into itself must not delete it.
  manager.mergeSpeaker("1", "1");
  manager.mergeSpeaker("3", "1");  // a permanent source stays
  EXPECT_EQ(manager.speakerCount(), 4u);

  const auto pairs = manager.findMergeablePairs();
  ASSERT_EQ(pairs.size(), 1u);  // 3 and 4 are both permanent
  // Normally the second of a pair is merged into the first.
  EXPECT_EQ(pairs[0].speakerToMerge, "2");
  EXPECT_EQ(pairs[0].destination, "1");
  EXPECT_TRUE(logged("findMergeablePairs: Skipping 3 and 4 as both are permanent"));

  // With 3 no longer permanent, its pair with 4 becomes mergeable, but in the other direction,
  // since 4 has to stay.
  manager.revokePermanence("3");
  const auto towardsPermanent = manager.findMergeablePairs();
  ASSERT_EQ(towardsPermanent.size(), 2u);
  EXPECT_EQ(towardsPermanent[1].speakerToMerge, "3");  // the second of the pair is permanent
  EXPECT_EQ(towardsPermanent[1].destination, "4");

  manager.mergeSpeaker("2", "1", "Ada");
  EXPECT_FALSE(manager.hasSpeaker("2"));
  EXPECT_EQ(manager.getSpeaker("1")->name, "Ada");
  EXPECT_EQ(manager.getSpeaker("1")->updateCount, 2);
}

TEST_F(SpeakerManagerTest, RemovalRespectsPermanence) {
  for (int i = 1; i <= 4; ++i) manager.assignSpeaker(basisVector(static_cast<std::size_t>(i)), 2);
  manager.makeSpeakerPermanent("1");
  manager.makeSpeakerPermanent("nobody");
  EXPECT_TRUE(logged("Failed to mark speaker nobody as permanent (speaker not found)."));
  manager.removeSpeaker("1");
  manager.removeSpeaker("9");
  EXPECT_TRUE(logged("Failed to remove speaker: 1 (Speaker is permanent)"));
  EXPECT_TRUE(logged("Failed to remove speaker: 9 (Speaker not found)"));
  // The condition holds for 1, 3 and 4; speaker 1 is kept because it is permanent.
  manager.removeSpeakers([](const Speaker& speaker) { return speaker.id() != "2"; });
  EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "2"}));
  // A negative interval puts the cut-off a minute into the future, so speaker 2 counts as inactive
  // although it was just created.
  manager.removeSpeakersInactive(-60.0);  // everything is older than a minute from now
  EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1"}));
  // With false the permanent speaker goes as well.
  manager.removeSpeakersInactive(std::chrono::system_clock::now() + std::chrono::hours(1), false);
  EXPECT_EQ(manager.speakerCount(), 0u);
  EXPECT_EQ(nextCreatedId(), "5");  // removal does not free ids
}

TEST_F(SpeakerManagerTest, ReassigningASegment) {
  manager.assignSpeaker(basisVector(1), 2);
  manager.assignSpeaker(basisVector(2), 2);
  // The id is read before any move, since it is the one handle by which the segment can be found
  // again in the other speaker.
  const std::string segment = manager.getSpeaker("1")->rawEmbeddings[0].segmentId();

  EXPECT_FALSE(manager.reassignSegment("0F2E6E1C-5B7A-4C55-9E43-3A1C3C9D2B11", "1", "2"));
  EXPECT_TRUE(logged("Segment 0F2E6E1C-5B7A-4C55-9E43-3A1C3C9D2B11 not found in speaker 1"));
  // The target is checked too: speaker 7 does not exist, so the segment stays where it is.
  EXPECT_FALSE(manager.reassignSegment(segment, "1", "7"));
  EXPECT_TRUE(logged("One or both speakers not found: from=1, to=7"));

  // Moving a segment to the speaker it is in changes nothing.
  EXPECT_FALSE(manager.reassignSegment(segment, "1", "1"));
  EXPECT_EQ(manager.getSpeaker("1")->rawEmbeddings.size(), 1u);

  EXPECT_TRUE(manager.reassignSegment(segment, "1", "2"));
  EXPECT_TRUE(manager.getSpeaker("1")->rawEmbeddings.empty());
  ASSERT_EQ(manager.getSpeaker("2")->rawEmbeddings.size(), 2u);
  // The moved segment is added after the one that speaker 2 already had, with its id unchanged.
  EXPECT_EQ(manager.getSpeaker("2")->rawEmbeddings[1].segmentId(), segment);
}

TEST_F(SpeakerManagerTest, StatisticsCapTheConfidence) {
  EXPECT_EQ(manager.getGlobalSpeakerStats().totalSpeakers, 0);
  Speaker a = known("a", 1), b = known("b", 2);
  a.updateCount = 30;
  b.updateCount = 40;
  a.duration = 1.5f;
  b.rawEmbeddings.emplace_back("x", basisVector(2), SpeakerDate{});
  manager.initializeKnownSpeakers({a, b});
  const auto stats = manager.getGlobalSpeakerStats();
  EXPECT_EQ(stats.totalSpeakers, 2);
  // 1.5 from the first speaker and the default of 1 from the second.
  EXPECT_EQ(stats.totalDuration, 2.5f);
  // The mean update count is (30 + 40) / 2 = 35. The log shows a tenth of it, 3.50, while the
  // returned value stops at 1.
  EXPECT_EQ(stats.averageConfidence, 1.0f);
  EXPECT_EQ(stats.speakersWithHistory, 1);
  EXPECT_TRUE(logged("Global stats - Speakers: 2, Duration: 2.5s, Avg confidence: 3.50, With history: 1"));
}

// Independent check of the assign-or-create rule: a brute-force search in double
// precision over the same known speakers decides which speaker each probe belongs to.
TEST_F(SpeakerManagerTest, AssignmentAgreesWithABruteForceReference) {
  // Stricter than the diarizer's 0.84, so that fresh voices found speakers even among
  // 1,000 random ones (whose nearest lies near 0.8).
  constexpr float threshold = 0.6f;
  std::mt19937 random(11);
  for (const std::size_t knownCount : {10u, 100u, 1000u}) {
    SpeakerManager seeded(threshold, 0.4f, 1.0f, 2.0f);
    std::vector<std::vector<float>> embeddings;
    std::vector<Speaker> speakers;
    for (std::size_t i = 0; i < knownCount; ++i) {
      embeddings.push_back(corvane::testing::randomUnitVector(random));
      // Ids run from 1 to knownCount, so index i of the reference is the speaker with id i + 1.
      speakers.emplace_back(std::to_string(i + 1), std::nullopt, embeddings.back(), 1.0f);
    }
    seeded.initializeKnownSpeakers(speakers);
    int matched = 0, created = 0;
    for (int probeIndex = 0; probeIndex < 60; ++probeIndex) {
      // A noisy copy of a known speaker, or a fresh voice.
      std::vector<float> probe = corvane::testing::randomUnitVector(random);
      if (probeIndex % 2 == 0) {
        const auto& base = embeddings[random() % knownCount];
        // The noise runs from 0.2 to 1.0. Against a base at right angles to it, 1.0 gives a cosine
        // of about 0.71, a distance near 0.29, so even the noisiest copies tend to stay below the
        // threshold of 0.6.
        const float noise = 0.2f + 0.2f * static_cast<float>(probeIndex % 5);
        for (std::size_t d = 0; d < 256; ++d) probe[d] = base[d] + noise * probe[d];
      }
      // The runner-up is tracked as well, since the gap between the two tells whether rounding
      // could change the winner.
      double best = std::numeric_limits<double>::infinity(), second = best;
      std::size_t bestIndex = 0;
      double probeNorm = 0;
      for (float value : probe) probeNorm += static_cast<double>(value) * value;
      for (std::size_t i = 0; i < knownCount; ++i) {
        double dot = 0;
        for (std::size_t d = 0; d < 256; ++d) dot += static_cast<double>(probe[d]) * embeddings[i][d];
        // Division is by the probe's length alone: the known embeddings are taken as unit vectors,
        // but adding noise changed the probe.
        const double distance = 1 - dot / std::sqrt(probeNorm);
        if (distance < best) {
          // The old best has to move down before it is overwritten.
          second = best;
          best = distance;
          bestIndex = i;
        } else if (distance < second) {
          second = distance;
        }
      }
      // Near-ties and near-threshold cases depend on rounding: not decided here.
      if (second - best < 1e-4 || std::abs(best - threshold) < 1e-4) continue;
      // Assigning can move a speaker's embedding or add a speaker, so each probe starts from a
      // fresh copy. With a shared manager the reference embeddings would soon be out of date.
      SpeakerManager copy = seeded;
      const auto assigned = copy.assignSpeaker(probe, 2.0f);
      // Two seconds is above the minimum, so each probe must either match or found a speaker.
      ASSERT_TRUE(assigned);
      if (best < threshold) {
        EXPECT_EQ(assigned->id(), std::to_string(bestIndex + 1)) << knownCount << " probe " << probeIndex;
        ++matched;
      } else {
        // The seeded ids end at knownCount, so the first new speaker gets the number after it.
        EXPECT_EQ(assigned->id(), std::to_string(knownCount + 1)) << knownCount << " probe " << probeIndex;
        ++created;
      }
    }
    // Half of the 60 probes are noisy copies and half are fresh. These two checks keep the test
    // from passing when most probes were skipped or all fell on one side.
    EXPECT_GT(matched, 10) << knownCount;
    EXPECT_GT(created, 10) << knownCount;
  }
}

}  // namespace
