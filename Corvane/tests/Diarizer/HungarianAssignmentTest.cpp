/*
 * Tests the assignment solver at three levels: integer costs to be minimised, floating-point
 * scores to be maximised, and scores whose rows are grouped by chunk. Small integer problems are
 * compared with an exhaustive search, while the score tests use hand-made cases with known
 * answers. Results hold one column per row, with a marker for rows that get none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "Corvane/Diarizer/HungarianAssignment.hpp"
#include "Corvane/Diarizer/Offline/Clustering/ConstrainedClusterAssignment.hpp"

using namespace corvane;

namespace {

constexpr double nanCost = std::numeric_limits<double>::quiet_NaN();

// Costs are stored row by row, and `columns[r]` is the column given to row r.
std::int64_t totalCost(const std::vector<std::int64_t>& cost, int n, const std::vector<int>& columns) {
  std::int64_t total = 0;
  for (int r = 0; r < n; ++r) total += cost[static_cast<std::size_t>(r * n + columns[static_cast<std::size_t>(r)])];
  return total;
}

TEST(HungarianAssignmentTest, MatchesBruteForceOverEveryPermutationUpToSixBySix) {
  std::mt19937 random(7);
  for (int n = 1; n <= 6; ++n) {
    for (int trial = 0; trial < 40; ++trial) {
      // Small ranges make many ties; wide ones make large and negative costs.
      const int range = trial % 2 == 0 ? 4 : 2000000;
      std::uniform_int_distribution<int> value(-range / 2, range);
      std::vector<std::int64_t> cost(static_cast<std::size_t>(n * n));
      for (auto& c : cost) c = value(random);

      std::vector<int> permutation(static_cast<std::size_t>(n));
      // `next_permutation` reaches every order only when it starts from the sorted one; the
      // do-while also counts that first order.
      std::iota(permutation.begin(), permutation.end(), 0);
      std::int64_t best = std::numeric_limits<std::int64_t>::max();
      do {
        best = std::min(best, totalCost(cost, n, permutation));
      } while (std::next_permutation(permutation.begin(), permutation.end()));

      const std::vector<int> columns = HungarianAssignment::solve(cost, n);
      std::vector<int> sorted = columns;
      std::sort(sorted.begin(), sorted.end());
      std::vector<int> all(static_cast<std::size_t>(n));
      std::iota(all.begin(), all.end(), 0);
      // Asserted before the cost is computed, since the columns are used as indices there. Only
      // the total is compared afterwards, because with ties several permutations can be optimal.
      ASSERT_EQ(sorted, all) << "not a permutation, n=" << n;
      EXPECT_EQ(totalCost(cost, n, columns), best) << "n=" << n << " trial=" << trial;
    }
  }
  EXPECT_TRUE(HungarianAssignment::solve({}, 0).empty());
  EXPECT_EQ(HungarianAssignment::solve({5}, 1), std::vector<int>{0});
  // With all costs equal any permutation is optimal; this fixes the choice to the identity.
  EXPECT_EQ(HungarianAssignment::solve(std::vector<std::int64_t>(16, 3), 4), (std::vector<int>{0, 1, 2, 3}));
}

TEST(HungarianAssignmentTest, MaxScoreAssignmentOfRectangularAndNonFiniteScores) {
  using M = std::vector<std::vector<double>>;
  struct Case {
    M scores;
    std::vector<int> expected;
  };
  // -1 marks a row left over when there are more rows than columns, not a row with unusable
  // scores: the square all-NaN case still gets a full assignment.
  const std::vector<Case> cases = {
      {{{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},                          // 1.6 beats 0.9
      {{{nanCost, nanCost}, {0.5, 0.4}, {0.3, 0.2}}, {-1, 0, 1}},  // NaN is worse than anything
      {{{1, 1}, {1, 1}, {1, 1}}, {0, 1, -1}},
      {{{nanCost, nanCost}, {nanCost, nanCost}}, {0, 1}},
      {{{0.1, 0.2, 0.9}, {0.1, 0.8, 0.9}}, {2, 1}},
      {{{}, {}}, {-1, -1}},
      {{}, {}},
      // A short row has no score for the columns it lacks.
      {{{0.1, 0.9}, {0.95}}, {1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.expected);

  // 0.4 + 0.9 = 1.3 narrowly beats 0.9 + 0.35 = 1.25 for rows 1 and 2, so row 2 is left out.
  const auto threeByTwo = HungarianAssignment::maxScoreAssignment({{0.2, 0.4}, {0.9, 0.1}, {0.3, 0.35}});
  EXPECT_EQ(std::count(threeByTwo.begin(), threeByTwo.end(), -1), 1);
  EXPECT_EQ(threeByTwo, (std::vector<int>{1, 0, -1}));
}

// The second argument gives the chunk of each row. Each chunk is solved by itself, and the answers
// come back in input order even though chunk 4 precedes chunk 1.
TEST(ConstrainedClusterAssignmentTest, DistinctClustersWithinEachChunkOnly) {
  // Chunk 4 prefers the crossed order in total (0.8 + 0.9 > 0.95 + 0.1); chunk 1 the plain one.
  const std::vector<std::vector<double>> scores = {{0.95, 0.8}, {0.9, 0.1}, {0.9, 0.2}, {0.3, 0.4}};
  EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, {4, 4, 1, 1}), (std::vector<int>{1, 0, 0, 1}));
  // The same cluster across chunks is fine.
  EXPECT_EQ(ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.9, 0.1}}, {0, 1}), (std::vector<int>{0, 0}));
  // Three rows of one chunk compete for two clusters, so exactly one must stay unassigned.
  const auto crowded = ConstrainedClusterAssignment::assign({{0.9, 0.1}, {0.8, 0.7}, {0.5, 0.5}}, {2, 2, 2});
  EXPECT_EQ(std::count(crowded.begin(), crowded.end(), ConstrainedClusterAssignment::unassigned), 1);
  EXPECT_TRUE(ConstrainedClusterAssignment::assign({}, {}).empty());
}

}  // namespace
