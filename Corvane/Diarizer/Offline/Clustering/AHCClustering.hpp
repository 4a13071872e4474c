#pragma once
#include <vector>

#include "Corvane/Diarizer/Offline/Clustering/FeatureRows.hpp"
#include "Corvane/Diarizer/Offline/Utils/Signposter.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// The first, global clustering step of the offline diarizer: embeddings are
// normalised to unit length, joined by centroid linkage
// (`computeCentroidLinkageOverwriting`, in the normalised rows themselves), and the
// dendrogram is cut at the threshold.
class AHCClustering {
 public:
  AHCClustering() : logger_("OfflineAHC") {}

  // One cluster number per embedding, 0, 1, 2, ... in order of each cluster's first
  // embedding. A cluster is a maximal subtree, from the root down, whose top merge
  // lies at or below the threshold (clamped to [0, 2]; NaN counts as 0). Never fails:
  // a linkage failure (NaN in the embeddings) gives every embedding its own cluster.
  // Every embedding must have the first one's length; otherwise every embedding gets
  // its own cluster too.
  std::vector<int> cluster(const FeatureRows& embeddingFeatures, double threshold) const;
  std::vector<int> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const {
    return cluster(FeatureRows::of(embeddingFeatures), threshold);
  }

  // Provisional numbers per leaf from a dendrogram of `count` − 1 rows (exposed for
  // tests of hand-made trees).
  static std::vector<int> assignmentsFromDendrogram(const std::vector<double>& dendrogram, int count,
                                                    double distanceThreshold);
  // Numbers by first appearance: the first embedding's cluster is 0, and so on.
  static std::vector<int> remapClusterIds(const std::vector<int>& provisional);

 private:
  double clampDistanceThreshold(double threshold) const;

  AppLogger logger_;
  Signposter signposter_;
};

}  // namespace corvane
