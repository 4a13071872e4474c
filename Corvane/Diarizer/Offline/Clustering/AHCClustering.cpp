/*
 * Groups embeddings by centroid linkage and returns one cluster number per row. The rows are
 * scaled to unit length, the linkage fills a dendrogram, the dendrogram is cut from the root down
 * at the distance threshold, and the clusters are renumbered by first appearance. When the rows
 * differ in length or the linkage fails, an error is logged and each row becomes its own cluster,
 * so the caller still gets a full-length result.
 */
#include "Corvane/Diarizer/Offline/Clustering/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>

#include "Corvane/Diarizer/Offline/Clustering/FastClusterWrapper.h"
#include "Corvane/Shared/StringUtils.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

std::vector<int> ownClusters(std::size_t count) {
  std::vector<int> clusters(count);
  std::iota(clusters.begin(), clusters.end(), 0);
  return clusters;
}

// Row-major N × dimension, each row scaled to unit length (a zero row stays zero).
std::vector<double> normalizeFeatures(const FeatureRows& features, std::size_t dimension) {
  std::vector<double> flat(features.size() * dimension);
  std::vector<double> scratch;
  for (std::size_t i = 0; i < features.size(); ++i) {
    const double* row = features.row(i, scratch).data();
    const double squaredNorm = platform::dsp::dotProduct(row, row, dimension);
    // A row (3, 4) has squared norm 25 and scale 0.2, giving (0.6, 0.8). The test keeps a zero row
    // from dividing by zero.
    const double scale = squaredNorm > 0 ? 1.0 / std::sqrt(squaredNorm) : 0.0;
    platform::dsp::scale(row, scale, flat.data() + i * dimension, dimension);
  }
  return flat;
}

}  // namespace

std::vector<int> AHCClustering::cluster(const FeatureRows& embeddingFeatures, double threshold) const {
  const std::size_t n = embeddingFeatures.size();
  if (n == 0) return {};
  const std::size_t dimension = embeddingFeatures.length(0);
  // Rows without values cannot be told apart, so they all share cluster 0.
  if (dimension == 0) return std::vector<int>(n, 0);
  if (n == 1) return {0};
  // The flat matrix places row i at i × dimension, so one common length is required before it is
  // filled.
  for (std::size_t i = 0; i < n; ++i) {
    if (embeddingFeatures.length(i) != dimension) {
      logger_.error("Embeddings of different lengths (" + std::to_string(dimension) + " and " +
                    std::to_string(embeddingFeatures.length(i)) + "); every embedding is its own cluster");
      return ownClusters(n);
    }
  }
  const auto interval = signposter_.beginInterval("Agglomerative Hierarchical Clustering");
  // The linkage computes its centroids in these rows: nothing reads them afterwards.
  std::vector<double> normalized = normalizeFeatures(embeddingFeatures, dimension);
  // Joining n rows takes n − 1 merges of four doubles each, so 3 rows need 8.
  std::vector<double> dendrogram(4 * (n - 1), 0.0);
  const int32_t status = computeCentroidLinkageOverwriting(normalized.data(), n, dimension, dendrogram.data(),
                                                           dendrogram.size(), CentroidLinkageThreading::forInput(n));
  if (status != 0) {
    logger_.error("fastcluster failed with status " + std::to_string(static_cast<uint32_t>(status)));
    return ownClusters(n);
  }
  return remapClusterIds(assignmentsFromDendrogram(dendrogram, static_cast<int>(n), clampDistanceThreshold(threshold)));
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
  // NaN has to be caught first: both comparisons below are false for it, so it would be returned
  // unchanged.
  if (std::isnan(threshold)) {
    logger_.warning("Clustering threshold is NaN; disabling AHC merging");
    return 0;
  }
  // Two unit vectors are at most a distance of 2 apart, which gives the upper bound.
  if (threshold < 0 || threshold > 2) {
    logger_.warning("Clustering threshold " + StringUtils::shortestDecimal(threshold) + " outside [0, 2]; clamping");
    return std::max(std::min(threshold, 2.0), 0.0);
  }
  return threshold;
}

// Nodes 0 to n − 1 are the rows, node n + k is merge k, and the last node is the root. Take 3
// rows, merges (0, 1) at 0.3 and (2, 3) at 1.1, and threshold 0.5. The root, node 4, is too high,
// so it is split; node 3 is visited first and gives rows 0 and 1 the number 0, then row 2 gets 1.
std::vector<int> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& dendrogram, int count,
                                                          double distanceThreshold) {
  if (count < 1) return {};
  if (count == 1) return {0};
  const auto n = static_cast<std::size_t>(count);
  const std::size_t nodes = 2 * n - 1;
  std::vector<long long> firstChild(nodes, -1), secondChild(nodes, -1);
  std::vector<double> height(nodes, 0.0);
  // Also stops at the end of a short dendrogram. Nodes left unfilled keep −1 as children, which
  // isNode rejects.
  for (std::size_t k = 0; k + 1 < n && 4 * k + 3 < dendrogram.size(); ++k) {
    firstChild[n + k] = static_cast<long long>(dendrogram[4 * k]);
    secondChild[n + k] = static_cast<long long>(dendrogram[4 * k + 1]);
    height[n + k] = dendrogram[4 * k + 2];
  }
  const auto isNode = [nodes](long long label) { return label >= 0 && static_cast<std::size_t>(label) < nodes; };

  std::vector<int> labels(n, -1);
  int next = 0;
  // Gives every leaf below `node` the number `number`.
  const auto labelSubtree = [&](std::size_t node, int number) {
    // An explicit stack, because a chain of merges can be almost as deep as there are rows.
    std::vector<std::size_t> stack{node};
    while (!stack.empty()) {
      const std::size_t current = stack.back();
      stack.pop_back();
      if (current < n) {
        labels[current] = number;
        continue;
      }
      for (long long child : {firstChild[current], secondChild[current]}) {
        if (isNode(child)) stack.push_back(static_cast<std::size_t>(child));
      }
    }
  };
  std::vector<std::size_t> stack{nodes - 1};
  while (!stack.empty()) {
    const std::size_t node = stack.back();
    stack.pop_back();
    if (node < n) {
      if (labels[node] < 0) labels[node] = next++;
    } else if (height[node] <= distanceThreshold) {
      // The whole subtree is taken without looking at the heights below. Centroid linkage can
      // place a merge lower than one of its children, and such a child still stays in this
      // cluster.
      labelSubtree(node, next++);
    } else {
      // The second child is pushed last, so its subtree is visited first.
      if (isNode(firstChild[node])) stack.push_back(static_cast<std::size_t>(firstChild[node]));
      if (isNode(secondChild[node])) stack.push_back(static_cast<std::size_t>(secondChild[node]));
    }
  }
  // Rows the walk did not reach each get a number of their own, so no −1 is returned.
  for (int& label : labels) {
    if (label < 0) label = next++;
  }
  return labels;
}

// Numbers the ids in order of first appearance: 2, 0, 2, 1 becomes 0, 1, 0, 2. The map's size is
// read before the insertion, so a new id gets the next free number, while a known id keeps the one
// it has.
std::vector<int> AHCClustering::remapClusterIds(const std::vector<int>& provisional) {
  std::map<int, int> numbers;
  std::vector<int> remapped;
  remapped.reserve(provisional.size());
  for (int id : provisional)
    remapped.push_back(numbers.try_emplace(id, static_cast<int>(numbers.size())).first->second);
  return remapped;
}

}  // namespace corvane
