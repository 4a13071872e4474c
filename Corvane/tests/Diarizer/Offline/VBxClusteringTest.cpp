/*
 * Compares VBxClustering and KMeansClustering with an independent reference and pins their
 * behaviour at the edges. The reference tests collect their inputs as JSON jobs, run them in one
 * batch and match the results to the cases by position. The remaining tests use hand-made rows or
 * seeded point clouds to cover degenerate input, speaker bounds that force a new clustering, and
 * repeatability for a given seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Corvane/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "Corvane/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "Corvane/tests/Diarizer/DiarizerTestSupport.hpp"
#include "Corvane/tests/support/ClusteringReference.hpp"

using namespace corvane;
using nlohmann::json;

namespace {

using Rows = std::vector<std::vector<double>>;
using vesk::testing::logged;

// `count` points around `centres` (assigned in turn), with Gaussian noise.
Rows blobs(std::mt19937& random, const Rows& centres, int count, double noise) {
  std::normal_distribution<double> normal(0, noise);
  Rows points;
  for (int i = 0; i < count; ++i) {
    // Point i belongs to centre i % centres.size(); the tests build their warm-start labels from
    // the same rule.
    std::vector<double> point = centres[static_cast<std::size_t>(i) % centres.size()];
    for (double& value : point) value += normal(random);
    points.push_back(std::move(point));
  }
  return points;
}

Rows randomCentres(std::mt19937& random, int count, std::size_t dimension, double scale) {
  std::normal_distribution<double> normal(0, scale);
  Rows centres(static_cast<std::size_t>(count), std::vector<double>(dimension));
  for (auto& centre : centres) {
    for (double& value : centre) value = normal(random);
  }
  return centres;
}

// The tolerance is absolute up to 1 and relative above it: with 1e-9, a reference of 500 allows a
// difference of 5e-7. A size mismatch ends this helper but not the test that called it.
void expectNear(const json& expected, const std::vector<double>& actual, double tolerance, const std::string& what) {
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double reference = expected[i].get<double>();
    EXPECT_NEAR(actual[i], reference, tolerance * std::max(1.0, std::abs(reference))) << what << "[" << i << "]";
  }
}

OfflineDiarizerConfig vbxConfig(std::int64_t iterations, double Fa = 0.07, double Fb = 0.8) {
  OfflineDiarizerConfig config;
  config.vbx.maxIterations = iterations;
  config.clustering.warmStartFa = Fa;
  config.clustering.warmStartFb = Fb;
  return config;
}

// Agreement within 1e-9 (relative for large values): the two sum in different orders.
constexpr double tolerance = 1e-9;

TEST(VBxReferenceTest, RefinementAgreesWithTheNumpyReference) {
  // The standard leaves the algorithm of the distributions open, so the numbers may differ between
  // libraries. That does no harm, as both sides are given the same rows.
  std::mt19937 random(5);
  const Rows rho = blobs(random, randomCentres(random, 3, 16, 2.0), 60, 0.7);
  std::vector<double> psi(16);
  std::uniform_real_distribution<double> spread(0.2, 3.0);
  for (double& value : psi) value = spread(random);
  // A warm start with a fourth, spurious cluster and a few wrong labels.
  std::vector<int> initial;
  // The nine multiples of 7 below 60 go to cluster 3; the other labels equal the blob the point
  // was drawn from.
  for (int i = 0; i < 60; ++i) initial.push_back(i % 7 == 0 ? 3 : i % 3);

  struct Case {
    Rows rho;
    std::vector<int> initial;
    std::vector<double> psi;
    OfflineDiarizerConfig config;
  };
  const std::vector<Case> cases = {
      {rho, initial, psi, vbxConfig(20)},
      {rho, initial, psi, vbxConfig(1)},
      {rho, {}, psi, vbxConfig(20)},              // no warm start: uniform
      {rho, initial, {1.0, 2.0}, vbxConfig(20)},  // psi of the wrong length: identity
      {rho, initial, psi, vbxConfig(50, 0.3, 0.2)},
      {{rho[0], rho[1], rho[2]}, {0, 5, 5}, psi, vbxConfig(20)},  // label 5 lands in column 1
  };
  json jobs = json::array();
  for (const Case& c : cases) {
    // Both sides must see the same parameters, so they are read from the case's own config. A
    // setting that is changed there reaches the reference without further work.
    jobs.push_back({{"kind", "vbx"},
                    {"rho", c.rho},
                    {"initialClusters", c.initial},
                    {"psi", c.psi},
                    {"Fa", c.config.clustering.warmStartFa},
                    {"Fb", c.config.clustering.warmStartFb},
                    {"maxIterations", c.config.vbx.maxIterations},
                    {"epsilon", c.config.vbx.convergenceTolerance}});
  }
  const json results = corvane::testing::runClusteringReference(jobs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const VBxOutput output = VBxClustering(c.config, c.psi).refine(c.rho, c.initial);
    const json& reference = results[i];
    const std::string name = "case " + std::to_string(i);
    ASSERT_EQ(output.gamma.size(), c.rho.size()) << name;
    for (std::size_t t = 0; t < output.gamma.size(); ++t) {
      expectNear(reference["gamma"][t], output.gamma[t], tolerance, name + " gamma row " + std::to_string(t));
    }
    expectNear(reference["pi"], output.pi, tolerance, name + " pi");
    expectNear(reference["elbos"], output.elbos, tolerance, name + " elbos");
    EXPECT_EQ(output.numClusters, static_cast<int>(output.pi.size())) << name;
    // Plain refinement leaves these two at rest; they are set when speaker bounds force a new
    // clustering.
    EXPECT_TRUE(output.centroids.empty());
    EXPECT_FALSE(output.wasAdjusted);
  }
  // One iteration gives one ELBO; the full run stops on the tolerance before 20.
  const VBxOutput once = VBxClustering(vbxConfig(1), psi).refine(rho, initial);
  EXPECT_EQ(once.elbos.size(), 1u);
  const VBxOutput full = VBxClustering(vbxConfig(20), psi).refine(rho, initial);
  EXPECT_LT(full.elbos.size(), 20u);
  // The warm start names four clusters, but the points come from three blobs, and the spurious one
  // dies out.
  EXPECT_EQ(full.activeClusterCount(), 3);
}

TEST(VBxReferenceTest, KMeansAndItsGeneratorAgreeExactly) {
  std::mt19937 random(9);
  const Rows points = blobs(random, randomCentres(random, 4, 8, 1.0), 48, 0.4);
  // Duplicates make empty clusters, which draw a replacement from the generator.
  Rows duplicates(6, {1.0, 0.0, 0.0});
  duplicates.push_back({0.0, 1.0, 0.0});
  duplicates.push_back({0.0, 0.0, 1.0});
  struct Case {
    Rows embeddings;
    int clusters, iterations, runs;
    std::uint64_t seed;
  };
  // One seed is 2^64 - 1, so anything added to it wraps around; both sides have to wrap alike.
  const std::vector<Case> cases = {
      {points, 4, 100, 10, 0},    {points, 3, 100, 1, 7},      {points, 6, 2, 3, 18446744073709551615ULL},
      {duplicates, 4, 100, 1, 0}, {duplicates, 3, 100, 5, 12},
  };
  json jobs = json::array();
  for (const Case& c : cases) {
    jobs.push_back({{"kind", "kmeans"},
                    {"embeddings", c.embeddings},
                    {"numClusters", c.clusters},
                    {"maxIterations", c.iterations},
                    {"nInit", c.runs},
                    {"baseSeed", c.seed}});
  }
  // Bound 1 leaves 0 as the one possible draw, and bounds above 2^63 are where signed arithmetic
  // would go wrong. The small bound at the end shows whether both generators are still in step
  // after the large ones.
  const std::vector<std::uint64_t> bounds = {1, 2, 3, 10, 1000, (1ULL << 63) + 1, 18446744073709551615ULL, 7};
  std::vector<std::string> boundTexts;
  // As text the values keep all 64 bits, whatever number type the JSON reader uses.
  for (std::uint64_t bound : bounds) boundTexts.push_back(std::to_string(bound));
  const std::vector<std::uint64_t> seeds = {0, 42, (1ULL << 63) + 5};
  // These jobs follow the k-means ones, so the results for seed s are at cases.size() + s.
  for (std::uint64_t seed : seeds) jobs.push_back({{"kind", "rng"}, {"seed", seed}, {"bounds", boundTexts}});

  const json results = corvane::testing::runClusteringReference(jobs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto result =
        KMeansClustering::clusterWithCentroidsNInit(c.embeddings, c.clusters, c.iterations, c.runs, c.seed);
    // Labels have to match exactly; centroids are allowed rounding, as the order of summation may
    // differ.
    EXPECT_EQ(result.clusters, results[i]["clusters"].get<std::vector<int>>()) << "case " << i;
    ASSERT_EQ(result.centroids.size(), results[i]["centroids"].size()) << "case " << i;
    for (std::size_t k = 0; k < result.centroids.size(); ++k) {
      expectNear(results[i]["centroids"][k], result.centroids[k], 1e-12, "case " + std::to_string(i) + " centroid");
    }
  }
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    // One generator serves all bounds of a seed, so each draw depends on those before it.
    // Reordering the bounds on one side alone would break the later comparisons.
    KMeansClustering::SeededRNG rng(seeds[s]);
    const json& draws = results[cases.size() + s]["draws"];
    for (std::size_t b = 0; b < bounds.size(); ++b) {
      EXPECT_EQ(std::to_string(rng.nextBelow(bounds[b])), draws[b].get<std::string>()) << "seed " << seeds[s];
    }
  }
  // The first draw from seed 0 is the increment itself.
  KMeansClustering::SeededRNG zero(0);
  EXPECT_EQ(zero.next(), 1442695040888963407ULL);
}

class VBxClusteringTest : public corvane::testing::LogCapturingTest {};

TEST_F(VBxClusteringTest, DegenerateInputAndWrongPsi) {
  // Psi is all ones, so this instance also serves below as the expected result of the identity
  // fallback.
  const VBxClustering vbx(vbxConfig(20), std::vector<double>(4, 1.0));
  const VBxOutput empty = vbx.refine({}, {});
  EXPECT_TRUE(empty.gamma.empty() && empty.hardClusters.empty());
  EXPECT_EQ(empty.numClusters, 0);
  // Two rows without features count as empty input, even with labels given.
  EXPECT_TRUE(vbx.refine({{}, {}}, {0, 1}).gamma.empty());
  EXPECT_TRUE(logged("OfflineVBx", "VBx received empty feature vectors"));

  const VBxOutput single = vbx.refine({{0.5, -1, 2, 0}}, {});
  // A lone point belongs to its one cluster with full weight, even without a warm start.
  EXPECT_EQ(single.gamma, (Rows{{1.0}}));
  EXPECT_EQ(single.pi, std::vector<double>{1.0});
  EXPECT_EQ(single.hardClusters, (std::vector<std::vector<int>>{{0}}));

  // psi of another length behaves as psi of ones.
  const Rows rho = {{1, 0, 0, 0}, {0.9, 0.1, 0, 0}, {0, 0, 1, 1}};
  const VBxOutput wrong = VBxClustering(vbxConfig(20), std::vector<double>{2.0}).refine(rho, {0, 0, 1});
  // Exact equality is fair here: after the fallback both sides run the same arithmetic on the same
  // numbers.
  EXPECT_EQ(wrong.gamma, vbx.refine(rho, {0, 0, 1}).gamma);
  EXPECT_TRUE(logged("OfflineVBx", "PLDA psi dimension (1) mismatches rho dimension (4); falling back to identity"));

  // Rows of different lengths cannot be refined: the warm start, with uniform weights.
  const VBxOutput ragged = vbx.refine({{1, 0, 0, 0}, {1, 0}}, {1, 0});
  // Gamma is the warm start written one-hot: label 1 gives the row {0, 1}, label 0 the row {1, 0}.
  // Two clusters share the weight as 1/2 each, and no iteration leaves an ELBO.
  EXPECT_EQ(ragged.gamma, (Rows{{0, 1}, {1, 0}}));
  EXPECT_EQ(ragged.pi, (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(ragged.elbos.empty());
}

TEST_F(VBxClusteringTest, SpeakerBoundsFallBackToKMeansOnlyWhenBroken) {
  std::mt19937 random(21);
  // Centres spread with 10 against a noise of 0.3 keep the three blobs well apart, so refinement
  // settles on three speakers.
  const Rows centres = randomCentres(random, 3, 8, 10.0);
  const Rows rho = blobs(random, centres, 30, 0.3);
  std::vector<int> initial;
  for (int i = 0; i < 30; ++i) initial.push_back(i % 3);
  const Rows embeddings = rho;
  const VBxClustering vbx(vbxConfig(20), std::vector<double>(8, 1.0));

  const VBxOutput plain = vbx.refine(rho, initial);
  // The bounds below are chosen around this 3, so the test stops here if it does not hold.
  ASSERT_EQ(plain.assignedClusterCount(), 3);
  // Three speakers lie within 2 to 4, so the result must be that of plain refinement.
  const VBxOutput inside = vbx.refineWithConstraints(rho, embeddings, initial, SpeakerCountConstraints{{}, 2, 4});
  EXPECT_FALSE(inside.wasAdjusted);
  EXPECT_EQ(inside.gamma, plain.gamma);

  const VBxOutput fewer = vbx.refineWithConstraints(rho, embeddings, initial, SpeakerCountConstraints{2, 2, 2});
  EXPECT_TRUE(fewer.wasAdjusted);
  EXPECT_EQ(fewer.numClusters, 2);
  EXPECT_EQ(fewer.originalClusterCount, 3);
  // Gamma still describes the three-speaker refinement, while the labels and centroids come from
  // k-means with two clusters. Its columns must not be looked up by the new labels.
  EXPECT_EQ(fewer.gamma, plain.gamma);
  // The 100 iterations, 10 runs and seed 0 repeat what the fallback uses; a change there has to be
  // made here too.
  const auto kmeans = KMeansClustering::clusterWithCentroidsNInit(embeddings, 2, 100, 10, 0);
  EXPECT_EQ(fewer.hardClusters, std::vector<std::vector<int>>{kmeans.clusters});
  EXPECT_EQ(fewer.centroids, kmeans.centroids);
  EXPECT_TRUE(logged("OfflineVBx", "Speaker count 3 outside bounds [2, 2]; re-clustering to 2"));

  const VBxOutput more = vbx.refineWithConstraints(rho, embeddings, initial, SpeakerCountConstraints{{}, 4, 6});
  // Three is below the minimum of 4, so the count is raised to that bound and not to the maximum.
  EXPECT_EQ(more.numClusters, 4);
  EXPECT_EQ(more.centroids.size(), 4u);
}

TEST(KMeansClusteringTest, DegenerateInputAndRepeatability) {
  using KM = KMeansClustering;
  EXPECT_TRUE(KM::clusterWithCentroids({}, 2, 10).clusters.empty());
  EXPECT_EQ(KM::clusterWithCentroids({{}, {}}, 2, 10).clusters, (std::vector<int>{0, 0}));
  // Asking for no clusters still labels each point 0, so callers get one label per row.
  EXPECT_EQ(KM::clusterWithCentroids({{1, 2}, {3, 4}}, 0, 10).clusters, (std::vector<int>{0, 0}));
  const auto own = KM::clusterWithCentroids({{3, 4}, {1, 0}}, 2, 10);
  EXPECT_EQ(own.clusters, (std::vector<int>{0, 1}));
  // With as many clusters as points each point is its own centroid, as given: {3, 4} does not
  // become {0.6, 0.8}.
  EXPECT_EQ(own.centroids, (Rows{{3, 4}, {1, 0}}));  // not normalised

  std::mt19937 random(2);
  const Rows points = blobs(random, randomCentres(random, 3, 5, 1.0), 30, 0.5);
  const auto first = KM::clusterWithCentroids(points, 3, 100, 5);
  EXPECT_EQ(KM::clusterWithCentroids(points, 3, 100, 5).clusters, first.clusters);
  // Leaving the seed out is the same as passing 0.
  EXPECT_EQ(KM::clusterWithCentroids(points, 3, 100, 0).clusters, KM::clusterWithCentroids(points, 3, 100).clusters);
  // No iterations: the all-zero assignment and the initial centroids (unit vectors).
  const auto none = KM::clusterWithCentroids(points, 3, 0, 5);
  EXPECT_EQ(none.clusters, std::vector<int>(30, 0));
  ASSERT_EQ(none.centroids.size(), 3u);
  double norm = 0;
  // The squares of a unit vector sum to 1, which tells the initial centroids from raw points or
  // means.
  for (double value : none.centroids[0]) norm += value * value;
  EXPECT_NEAR(norm, 1.0, 1e-12);
}

}  // namespace
