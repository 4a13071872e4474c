/*
 * Checks the steps that turn speaker embeddings into a speaker number for each chunk and slot.
 * Training rows are selected, centroids are computed from them, embeddings are scored by cosine
 * against the centroids, and the best matches are written into a table of chunks by slots. Each
 * static step is called directly with tiny inputs, so the expected values can be worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Corvane/Diarizer/Offline/Clustering/OfflineClusteringStage.hpp"

using namespace corvane;
using Stage = OfflineClusteringStage;

namespace clustering_stage_test {

const float nanF = std::numeric_limits<float>::quiet_NaN();
const double notANumber = std::numeric_limits<double>::quiet_NaN();

TimedEmbedding embedding(std::int64_t chunk, std::int64_t slot, std::vector<float> values = {1, 0}) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = slot;
  e.embedding256 = std::move(values);
  return e;
}

// The sizes are asserted before any element is read, because a shorter actual row would otherwise
// be indexed past its end.
void expectRowsNear(const Stage::Rows& actual, const Stage::Rows& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t r = 0; r < actual.size(); ++r) {
    ASSERT_EQ(actual[r].size(), expected[r].size()) << "row " << r;
    for (std::size_t c = 0; c < actual[r].size(); ++c) EXPECT_NEAR(actual[r][c], expected[r][c], 1e-12);
  }
}

TEST(OfflineClusteringStage, TrainsOnFiniteEmbeddingsAndOnAllWhenNoneIsFinite) {
  // The result holds positions in the input, not embeddings: item 1 contains a NaN, which leaves 0
  // and 2.
  EXPECT_EQ(Stage::selectTrainingEmbeddings({embedding(0, 0), embedding(0, 1, {nanF, 1}), embedding(1, 0)}),
            (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(Stage::selectTrainingEmbeddings({embedding(0, 0, {nanF, 0}), embedding(1, 0, {0, INFINITY})}),
            (std::vector<std::size_t>{0, 1}));
}

TEST(OfflineClusteringStage, CentroidsComeFromForcedClustersThenResponsibilitiesThenLabels) {
  const Stage::Rows training = {{2, 0}, {4, 0}, {0, 6}};
  const std::vector<int> initial = {5, 5, 1};

  VBxOutput forced;
  forced.wasAdjusted = true;
  forced.centroids = {{9, 9}};
  // Forced centroids come back unchanged, although neither the training rows nor the labels lead
  // to {9, 9}.
  const Stage::Centroids fromForced = Stage::computeCentroids(training, forced, initial);
  EXPECT_EQ(fromForced.centroids, forced.centroids);
  EXPECT_EQ(fromForced.mapping, (std::map<int, int>{{0, 0}}));

  // Cluster 1 is inactive; cluster 2's weighted mean skips the zero responsibility.
  VBxOutput refined;
  refined.pi = {0.5, 1e-8, 0.5};
  refined.gamma = {{1, 0, 0}, {0.5, 0, 0.5}, {0, 0, 1}};
  // Cluster 0 is (1·2 + 0.5·4) / 1.5 = 8/3 in x. Cluster 2 is (0.5·4, 1·6) / 1.5 = (4/3, 4). The
  // mapping leads from cluster number to centroid row, so cluster 2 moves up to row 1.
  const Stage::Centroids fromGamma = Stage::computeCentroids(training, refined, initial);
  expectRowsNear(fromGamma.centroids, {{8.0 / 3, 0}, {4.0 / 3, 4}});
  EXPECT_EQ(fromGamma.mapping, (std::map<int, int>{{0, 0}, {2, 1}}));

  // No active cluster: the means of the initial labels, in label order.
  refined.pi = {1e-7, notANumber, 0};
  // Label 1 owns just the third row, and label 5 averages (2, 0) and (4, 0) to (3, 0). Sorted
  // labels put 1 ahead of 5, although 5 comes first in the input.
  const Stage::Centroids fromLabels = Stage::computeCentroids(training, refined, initial);
  expectRowsNear(fromLabels.centroids, {{0, 6}, {3, 0}});
  EXPECT_EQ(fromLabels.mapping, (std::map<int, int>{{1, 0}, {5, 1}}));

  EXPECT_TRUE(Stage::computeCentroids({}, refined, {}).centroids.empty());
  // Two labels for three rows cannot be paired, so no centroid is returned.
  EXPECT_TRUE(Stage::computeCentroidsFromClusters(training, {0, 1}).centroids.empty());
  // The fallback is one mean over all rows: (6/3, 6/3).
  expectRowsNear(Stage::computeFallbackCentroids(training), {{2, 2}});
  EXPECT_TRUE(Stage::computeFallbackCentroids({}).empty());
}

TEST(OfflineClusteringStage, ScoresAreCosinesAndAssignmentTakesTheFirstBest) {
  const Stage::Rows centroids = {{2, 0}, {0, 3}};
  // (1, 1) against (2, 0) gives 2 / (√2 · 2) = √0.5. A zero vector and a row of another dimension
  // score 0 instead of failing.
  expectRowsNear(Stage::centroidScores({{1, 1}, {0, 0}, {1, 0, 0}}, centroids),
                 {{std::sqrt(0.5), std::sqrt(0.5)}, {0, 0}, {0, 0}});
  EXPECT_TRUE(Stage::centroidScores({}, centroids).empty());

  // Equal scores keep the first centroid; a row of NaN scores and no centroid give speaker 0.
  EXPECT_EQ(Stage::assignEmbeddings({{1, 1}, {0, 5}}, centroids), (std::vector<int>{0, 1}));
  EXPECT_EQ(Stage::assignEmbeddings({{notANumber, notANumber}}, centroids), (std::vector<int>{0}));
  EXPECT_EQ(Stage::assignEmbeddings({{1, 1}, {2, 2}}, {}), (std::vector<int>{0, 0}));
  EXPECT_TRUE(Stage::assignEmbeddings({}, centroids).empty());
}

TEST(OfflineClusteringStage, ChunkAssignmentsKeepOnlyValidEntriesAndTheLastWrite) {
  SegmentationOutput segmentation;
  segmentation.numChunks = 2;
  segmentation.numSpeakers = 3;
  const std::vector<TimedEmbedding> timed = {embedding(0, 0), embedding(0, 0), embedding(1, 2), embedding(2, 0),
                                             embedding(1, 3), embedding(1, 1), embedding(0, 1)};
  // The last embedding has no assignment; the sixth names a speaker beyond the count.
  const std::vector<int> assignments = {0, 1, 1, 0, 0, 2};
  // Chunk 0, slot 0 is written twice, first 0 and then 1, and keeps the 1. Chunk 2 and slot 3 lie
  // outside the 2 × 3 table and are skipped. Slots without a valid entry hold -2.
  EXPECT_EQ(Stage::buildChunkAssignments(segmentation, timed, assignments, 2),
            (std::vector<std::vector<int>>{{1, -2, -2}, {-2, -2, 1}}));
}

}  // namespace clustering_stage_test
