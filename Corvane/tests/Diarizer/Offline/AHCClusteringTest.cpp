#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>

#include "Corvane/Diarizer/Offline/Clustering/AHCClustering.hpp"
#include "Corvane/Diarizer/Offline/Clustering/FastClusterWrapper.h"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"

using namespace corvane;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using Rows = std::vector<std::vector<double>>;
using vesk::testing::logged;

// The squared distance the linkage defines: terms in coordinate order, each added
// with a fused multiply-add.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t d = 0; d < a.size(); ++d) sum = std::fma(a[d] - b[d], a[d] - b[d], sum);
  return sum;
}

std::vector<double> flatten(const Rows& rows) {
  std::vector<double> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

std::vector<double> linkage(const Rows& rows) {
  const std::vector<double> flat = flatten(rows);
  std::vector<double> dendrogram(4 * (rows.size() - 1));
  EXPECT_EQ(fastcluster_compute_centroid_linkage(flat.data(), rows.size(), rows.front().size(), dendrogram.data(),
                                                 dendrogram.size()),
            0);
  return dendrogram;
}

std::vector<double> linkageWithThreads(const Rows& rows, unsigned threads) {
  const std::vector<double> flat = flatten(rows);
  std::vector<double> dendrogram(4 * (rows.size() - 1));
  EXPECT_EQ(computeCentroidLinkage(flat.data(), rows.size(), rows.front().size(), dendrogram.data(), dendrogram.size(),
                                   {threads}),
            0);
  return dendrogram;
}

// The plain agglomeration, O(N³): before every merge it compares all active pairs from
// scratch. It checks that each merge of the dendrogram joins a closest pair (the only
// one when `unique`), at exactly that pair's distance, with the right sizes, and then
// performs it itself. Returns how many merges had tied candidates.
int checkAgainstPlainAgglomeration(const Rows& points, const std::vector<double>& dendrogram, bool unique) {
  const int n = static_cast<int>(points.size());
  std::map<int, std::pair<std::vector<double>, int>> active;  // label → (centroid, size)
  for (int i = 0; i < n; ++i) active[i] = {points[static_cast<std::size_t>(i)], 1};
  int tiedMerges = 0;
  for (int k = 0; k + 1 < n; ++k) {
    double best = std::numeric_limits<double>::infinity();
    std::vector<std::pair<int, int>> closest;
    for (auto i = active.begin(); i != active.end(); ++i) {
      for (auto j = std::next(i); j != active.end(); ++j) {
        const double d = squaredDistance(i->second.first, j->second.first);
        if (d < best) closest.clear();
        if (d <= best) {
          best = d;
          closest.emplace_back(i->first, j->first);
        }
      }
    }
    const auto a = static_cast<int>(dendrogram[4 * k]), b = static_cast<int>(dendrogram[4 * k + 1]);
    if (!(a < b && active.contains(a) && active.contains(b))) {
      ADD_FAILURE() << "merge " << k << " joins " << a << " and " << b << ", which are not two active nodes";
      return tiedMerges;
    }
    EXPECT_EQ(squaredDistance(active[a].first, active[b].first), best) << "merge " << k << " is not a closest pair";
    EXPECT_EQ(dendrogram[4 * k + 2], std::sqrt(best)) << "merge " << k;
    if (unique) {
      EXPECT_EQ(closest, (std::vector<std::pair<int, int>>{{a, b}})) << "merge " << k;
    }
    tiedMerges += closest.size() > 1 ? 1 : 0;

    // The merged node is labelled n + k; its centroid is the size-weighted mean, the
    // larger label's product fused onto the smaller's.
    auto [va, na] = active[b];
    auto [vb, nb] = active[a];
    std::vector<double> centroid(va.size());
    for (std::size_t d = 0; d < va.size(); ++d) centroid[d] = std::fma(va[d], na, vb[d] * nb) / (na + nb);
    EXPECT_EQ(dendrogram[4 * k + 3], na + nb);
    active.erase(a);
    active.erase(b);
    active[n + k] = {centroid, na + nb};
  }
  return tiedMerges;
}

TEST(FastClusterTest, MatchesThePlainAgglomerationOnRandomPoints) {
  std::mt19937 random(11);
  std::normal_distribution<double> normal;
  for (int trial = 0; trial < 12; ++trial) {
    const int n = 2 + trial * 7;
    const std::size_t dimension = 1 + static_cast<std::size_t>(trial % 5) * 3;
    Rows points(static_cast<std::size_t>(n), std::vector<double>(dimension));
    for (auto& point : points) {
      for (double& value : point) value = normal(random);
    }
    checkAgainstPlainAgglomeration(points, linkage(points), true);
  }
}

TEST(FastClusterTest, TiedDistancesStillMergeClosestPairsAtTheirDistances) {
  // Integer grid points and duplicates: many equal distances at every step.
  std::mt19937 random(3);
  std::uniform_int_distribution<int> coordinate(0, 3);
  int tied = 0;
  for (int trial = 0; trial < 10; ++trial) {
    Rows points(30, std::vector<double>(2));
    for (auto& point : points) {
      for (double& value : point) value = coordinate(random);
    }
    tied += checkAgainstPlainAgglomeration(points, linkage(points), false);
  }
  EXPECT_GT(tied, 50);
}

TEST(FastClusterTest, PruningAndThreadsLeaveTheDendrogramAsThePlainAgglomerationHasIt) {
  // Clusters (where most nodes are ruled out before their distance is computed), ties
  // on a grid, values too large and too small for float, each on one thread and three.
  std::mt19937 random(17);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> coordinate(0, 2);
  const auto points = [&](int n, std::size_t dimension, const std::function<double(int, std::size_t)>& value) {
    Rows rows(static_cast<std::size_t>(n), std::vector<double>(dimension));
    for (int i = 0; i < n; ++i) {
      for (std::size_t d = 0; d < dimension; ++d) rows[static_cast<std::size_t>(i)][d] = value(i, d);
    }
    return rows;
  };
  Rows centres = points(6, 12, [&](int, std::size_t) { return 4 * normal(random); });
  const std::vector<std::pair<Rows, bool>> cases = {
      {points(240, 12,
              [&](int i, std::size_t d) { return centres[static_cast<std::size_t>(i % 6)][d] + normal(random); }),
       true},
      {points(160, 3, [&](int, std::size_t) { return coordinate(random); }), false},
      {points(120, 5, [&](int, std::size_t) { return 1e18 * normal(random); }), true},
      {points(120, 5, [&](int, std::size_t) { return 1e-41 * normal(random); }), true},
  };
  for (const auto& [rows, unique] : cases) {
    const std::vector<double> alone = linkageWithThreads(rows, 1);
    checkAgainstPlainAgglomeration(rows, alone, unique);
    EXPECT_EQ(linkageWithThreads(rows, 3), alone);
  }
}

TEST(FastClusterTest, StatusCodesAndTwoPoints) {
  const std::vector<double> two = {0, 0, 3, 4};
  std::vector<double> out(8, -7);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 2, 2, out.data(), 4), 1);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(two.data(), 2, 2, nullptr, 4), 1);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(two.data(), 0, 2, out.data(), 0), 0);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(two.data(), 2, 0, out.data(), 4), 1);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(two.data(), std::size_t{1} << 31, 2, out.data(), 4), 2);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(two.data(), 2, std::size_t{1} << 31, out.data(), 4), 2);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(two.data(), 2, 2, out.data(), 3), 3);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(two.data(), 1, 2, out.data(), 0), 0);
  EXPECT_EQ(out, std::vector<double>(8, -7));  // nothing written so far

  EXPECT_EQ(fastcluster_compute_centroid_linkage(two.data(), 2, 2, out.data(), 4), 0);
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 4), (std::vector<double>{0, 1, 5, 2}));
  const std::vector<double> withNaN = {0, 0, nan, 1, 2, 2};
  EXPECT_EQ(fastcluster_compute_centroid_linkage(withNaN.data(), 3, 2, out.data(), 8), 5);
}

class AHCClusteringTest : public corvane::testing::LogCapturingTest {};

TEST_F(AHCClusteringTest, CutsAtTheThresholdAndNumbersByFirstAppearance) {
  const AHCClustering ahc;
  EXPECT_TRUE(ahc.cluster({}, 0.5).empty());
  EXPECT_EQ(ahc.cluster({{1, 2}}, 0.5), std::vector<int>{0});
  EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.5), (std::vector<int>{0, 0, 0}));

  // After normalisation: two copies of (0, 1), two of (1, 0), and (1, 2)/√5, which joins
  // the (0, 1) pair at 0.46; the root lies 1.29 above.
  const Rows rows = {{0, 3}, {1, 0}, {0, 7}, {2, 0}, {1, 2}};
  EXPECT_EQ(ahc.cluster(rows, 0.1), (std::vector<int>{0, 1, 0, 1, 2}));
  EXPECT_EQ(ahc.cluster(rows, 0.9), (std::vector<int>{0, 1, 0, 1, 0}));
  EXPECT_EQ(ahc.cluster(rows, 2.0), (std::vector<int>{0, 0, 0, 0, 0}));
  // Identical directions merge at 0 even with a threshold of 0 or NaN (which becomes 0).
  EXPECT_EQ(ahc.cluster(rows, 0), (std::vector<int>{0, 1, 0, 1, 2}));
  EXPECT_EQ(ahc.cluster(rows, nan), (std::vector<int>{0, 1, 0, 1, 2}));
  EXPECT_TRUE(logged("OfflineAHC", "Clustering threshold is NaN; disabling AHC merging"));
  EXPECT_EQ(ahc.cluster(rows, 7), (std::vector<int>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(logged("OfflineAHC", "Clustering threshold 7.0 outside [0, 2]; clamping"));

  // NaN makes the linkage fail: every embedding is its own cluster.
  EXPECT_EQ(ahc.cluster({{1, 0}, {nan, 1}, {1, 0}}, 1.0), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(logged("OfflineAHC", "fastcluster failed with status 5"));
  EXPECT_EQ(ahc.cluster({{1, 0}, {1}, {1, 0}}, 1.0), (std::vector<int>{0, 1, 2}));
}

TEST(AHCDendrogramTest, SubtreesAtOrBelowTheThresholdAreClustersEvenAcrossInversions) {
  // Node 3 joins 0 and 1 at 0.5; the root joins 2 and node 3 at 0.3, below its child.
  const std::vector<double> inverted = {0, 1, 0.5, 2, 2, 3, 0.3, 3};
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(inverted, 3, 0.4), (std::vector<int>{0, 0, 0}));
  // Above the root: the second child's subtree is visited first.
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(inverted, 3, 0.2), (std::vector<int>{1, 0, 2}));
  const std::vector<double> twoPairs = {0, 1, 0.1, 2, 2, 3, 0.2, 2, 4, 5, 1.0, 4};
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(twoPairs, 4, 0.5), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_EQ(AHCClustering::remapClusterIds({1, 1, 0, 0, 7, 1}), (std::vector<int>{0, 0, 1, 1, 2, 0}));
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram({}, 1, 0.5), std::vector<int>{0});
}

}  // namespace
