#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// Euclidean k-means on unit-length vectors, started from randomly chosen distinct
// vectors of its own seeded generator; the VBx constraint fallback. Runs are fully
// determined by their inputs and seeds.
struct KMeansClustering {
  // A 64-bit linear congruential generator with an unbiased draw below a bound.
  class SeededRNG {
   public:
    explicit SeededRNG(std::uint64_t seed) : state_(seed) {}
    // state × 6364136223846793005 + 1442695040888963407 (mod 2^64), returned.
    std::uint64_t next();
    // A number below `bound` (> 0) by multiply-and-reject.
    std::uint64_t nextBelow(std::uint64_t bound);

   private:
    std::uint64_t state_;
  };

  struct Result {
    std::vector<int> clusters;  // one per vector
    std::vector<std::vector<double>> centroids;
  };

  // One run from `seed` (0 when absent). Degenerate input: no vectors gives nothing;
  // vectors of length 0, or numClusters ≤ 0, give all zeros and no centroids;
  // numClusters ≥ the number of vectors gives each vector its own cluster with the
  // vectors themselves as centroids. maxIterations ≤ 0 returns the initial state.
  static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                     int maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

  // `nInit` runs from seeds baseSeed, baseSeed + 1, ...; the run of least inertia
  // (the earliest on ties) wins.
  static Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, int numClusters,
                                          int maxIterations, int nInit, std::uint64_t baseSeed);
};

}  // namespace corvane
