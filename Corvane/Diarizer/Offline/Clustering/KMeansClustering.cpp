/*
 * Groups vectors by alternating nearest-centroid assignment and mean update on unit-length copies,
 * until the labels repeat or the iteration limit is reached. The multi-run entry point repeats
 * this with consecutive seeds and keeps the run with the smallest sum of squared distances. Within
 * a run one generator supplies both the starting centroids and the replacements for empty
 * clusters, so changing the number or order of draws changes the results.
 */
#include "Corvane/Diarizer/Offline/Clustering/KMeansClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "Corvane/Diarizer/Offline/Utils/Signposter.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {
namespace {

// The distance given to vectors of unequal length. It is finite, so it still beats the infinity a
// search starts from, but two of them added together overflow to infinity, and a run with that
// inertia cannot be picked as the best.
constexpr double largestDistance = std::numeric_limits<double>::max();

const AppLogger& kMeansLogger() {
  static const AppLogger instance("KMeansClustering");
  return instance;
}

const Signposter& signposter() {
  static const Signposter instance;
  return instance;
}

// Each vector divided by its norm when the norm is above 1e-10.
std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings) {
  std::vector<std::vector<double>> normalized = embeddings;
  for (auto& vector : normalized) {
    double squared = 0;
    for (double value : vector) squared += value * value;
    const double norm = std::sqrt(squared);
    // A vector at or below the threshold, such as all zeros, keeps its values: dividing by a zero
    // norm would fill it with NaN.
    if (norm > 1e-10) {
      for (double& value : vector) value /= norm;
    }
  }
  return normalized;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return largestDistance;
  double sum = 0;
  for (std::size_t d = 0; d < a.size(); ++d) {
    const double difference = a[d] - b[d];
    sum += difference * difference;
  }
  return sum;
}

// Shuffles the indices and takes the first k.
std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>>& vectors, int k,
                                                     KMeansClustering::SeededRNG& rng) {
  const std::size_t n = vectors.size();
  std::vector<std::size_t> indices(n);
  std::iota(indices.begin(), indices.end(), 0);
  // A Fisher–Yates shuffle from the front: position i swaps with one drawn from i to n − 1, so
  // each index stays present once and the first k are distinct. For n = 4 the draws are below 4, 3
  // and 2. The full shuffle runs whatever k is, so later draws start from the same generator state
  // for any k.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto j = static_cast<std::size_t>(rng.nextBelow(n - i));
    std::swap(indices[i], indices[i + j]);
  }
  std::vector<std::vector<double>> centroids;
  for (int c = 0; c < k; ++c) centroids.push_back(vectors[indices[static_cast<std::size_t>(c)]]);
  return centroids;
}

std::vector<int> assignToCentroids(const std::vector<std::vector<double>>& vectors,
                                   const std::vector<std::vector<double>>& centroids) {
  std::vector<int> assignment(vectors.size(), 0);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t c = 0; c < centroids.size(); ++c) {
      const double distance = squaredDistance(vectors[i], centroids[c]);
      // The strict comparison gives ties to the lowest centroid index. A NaN distance never passes
      // it, so a vector with only NaN distances keeps label 0.
      if (distance < best) {
        best = distance;
        assignment[i] = static_cast<int>(c);
      }
    }
  }
  return assignment;
}

// Means of the assigned vectors; an empty cluster takes a randomly drawn vector.
std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& vectors,
                                                 const std::vector<int>& assignment, int k, std::size_t dimension,
                                                 KMeansClustering::SeededRNG& rng) {
  std::vector<std::vector<double>> sums(static_cast<std::size_t>(k), std::vector<double>(dimension, 0.0));
  std::vector<std::size_t> counts(static_cast<std::size_t>(k), 0);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto c = static_cast<std::size_t>(assignment[i]);
    for (std::size_t d = 0; d < dimension && d < vectors[i].size(); ++d) sums[c][d] += vectors[i][d];
    ++counts[c];
  }
  for (std::size_t c = 0; c < sums.size(); ++c) {
    // An average over no vectors would divide by zero. The drawn vector may already belong to
    // another cluster, and the draw advances the generator for later ones.
    if (counts[c] == 0) {
      sums[c] = vectors[static_cast<std::size_t>(rng.nextBelow(vectors.size()))];
      continue;
    }
    for (double& value : sums[c]) value /= static_cast<double>(counts[c]);
  }
  return sums;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::next() {
  // Unsigned overflow wraps, which supplies the modulus of 2^64.
  state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
  return state_;
}

// The result is the high half of the 128-bit product draw × bound. With bound 3, a draw of 2^63
// gives 2^64 + 2^63, whose high half is 1.
std::uint64_t KMeansClustering::SeededRNG::nextBelow(std::uint64_t bound) {
  unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
  auto low = static_cast<std::uint64_t>(product);
  // The threshold is below the bound, so a low half of at least the bound can be accepted without
  // computing the remainder. For bound 3 the threshold is 1, and only a low half of 0 is drawn
  // again.
  if (low < bound) {
    const std::uint64_t threshold = (0 - bound) % bound;  // (2^64 − bound) mod bound
    while (low < threshold) {
      product = static_cast<unsigned __int128>(next()) * bound;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                int numClusters, int maxIterations,
                                                                std::optional<std::uint64_t> seed) {
  const auto interval = signposter().beginInterval("KMeans Clustering");
  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  const std::size_t dimension = embeddings.front().size();
  if (dimension == 0) return {std::vector<int>(n, 0), {}};
  // Negative counts are raised to 0 before the cast, where −1 would turn into a huge unsigned
  // number and then be cut to n.
  const int k = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(numClusters, 0))));
  if (k <= 0) return {std::vector<int>(n, 0), {}};
  if (static_cast<std::size_t>(numClusters) >= n) {
    std::vector<int> own(n);
    std::iota(own.begin(), own.end(), 0);
    return {std::move(own), embeddings};
  }
  SeededRNG rng(seed.value_or(0));
  const std::vector<std::vector<double>> vectors = normalizeEmbeddings(embeddings);
  std::vector<std::vector<double>> centroids = initializeCentroids(vectors, k, rng);
  std::vector<int> previous(n, 0);
  if (maxIterations <= 0) return {std::move(previous), std::move(centroids)};
  for (int i = 0;; ++i) {
    std::vector<int> assignment = assignToCentroids(vectors, centroids);
    // Checking before the update means that labels returned here are the nearest ones for the
    // returned centroids. At the iteration limit below, the centroids are one update ahead of the
    // labels.
    if (assignment == previous) return {std::move(assignment), std::move(centroids)};
    centroids = updateCentroids(vectors, assignment, k, dimension, rng);
    // Repeats on each pass from the 82nd on, so a limit of 81 or less never logs it.
    if (i >= 81) kMeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(i + 1));
    if (i + 1 == maxIterations) return {std::move(assignment), std::move(centroids)};
    previous = std::move(assignment);
  }
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings,
                                                                     int numClusters, int maxIterations, int nInit,
                                                                     std::uint64_t baseSeed) {
  // The sign test must come before the cast. When each vector gets its own cluster the seed has no
  // effect, so more runs would only repeat the first.
  if ((numClusters >= 0 && static_cast<std::size_t>(numClusters) >= embeddings.size()) || nInit < 2) {
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
  }
  // Each run's centroids are built from unit-length vectors, so its inertia has to be measured
  // against the same normalized copies.
  const std::vector<std::vector<double>> vectors = normalizeEmbeddings(embeddings);
  std::optional<Result> best;
  double bestInertia = std::numeric_limits<double>::infinity();
  for (int run = 0; run < nInit; ++run) {
    Result result =
        clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(run));
    double inertia = 0;
    for (std::size_t i = 0; i < vectors.size() && i < result.clusters.size(); ++i) {
      const int cluster = result.clusters[i];
      if (cluster < 0 || static_cast<std::size_t>(cluster) >= result.centroids.size()) continue;
      inertia += squaredDistance(vectors[i], result.centroids[static_cast<std::size_t>(cluster)]);
    }
    if (inertia < bestInertia) {
      bestInertia = inertia;
      best = std::move(result);
    }
  }
  // No run is kept when each inertia is infinite or NaN; the first seed's run is then computed
  // again and returned.
  return best ? std::move(*best) : clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
}

}  // namespace corvane
