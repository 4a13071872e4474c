#pragma once
#include <cstddef>
#include <map>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"
#include "Corvane/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// Who spoke in each window. From the timed embeddings the stage picks those fit for
// training (all values finite), clusters them (centroid linkage, then VBx within the
// configured speaker-count bounds), derives one centroid per speaker, assigns every
// embedding to one (distinct speakers within a window when configured) and lays the
// assignments out per window and local speaker. Nothing here throws on degenerate
// input: each step has a fixed fallback.
class OfflineClusteringStage {
 public:
  using Rows = std::vector<std::vector<double>>;

  struct Result {
    Rows centroids;                                  // [speaker][embedding dimension]
    std::vector<int> assignments;                    // per timed embedding: speaker, or -2
    std::vector<std::vector<int>> chunkAssignments;  // [chunk][local speaker]: speaker, or -2
    double seconds = 0;                              // clustering time, after the features are built
  };

  // Both are borrowed for the stage's lifetime.
  OfflineClusteringStage(const OfflineDiarizerConfig& config, const PLDATransform& plda);

  Result run(const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings) const;

  // The steps, pure functions of their arguments.

  // The embeddings whose values are all finite, in order; all of them when none is.
  static std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
  struct Centroids {
    Rows centroids;
    std::map<int, int> mapping;  // cluster label → centroid index
  };
  // VBx's centroids when it re-clustered to meet the speaker bounds; else the
  // responsibility-weighted means of its active clusters; else the per-label means.
  static Centroids computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbxOutput,
                                    const std::vector<int>& initialClusters);
  // The mean of each label, labels in increasing order.
  static Centroids computeCentroidsFromClusters(const Rows& embeddings, const std::vector<int>& clusters);
  // One centroid, the mean of all embeddings; none without embeddings.
  static Rows computeFallbackCentroids(const Rows& embeddings);
  // Cosine score of every embedding against every centroid, one row per embedding.
  static Rows centroidScores(const Rows& embeddingFeatures, const Rows& centroids);
  // The best-scoring centroid of each embedding (first on ties; NaN never wins).
  static std::vector<int> assignEmbeddings(const Rows& embeddingFeatures, const Rows& centroids);
  // [chunk][local speaker] of each embedding's assignment; -2 where none is valid.
  static std::vector<std::vector<int>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<int>& assignments, int clusterCount);

 private:
  std::vector<int> initialClusters(const Rows& trainingEmbeddings) const;
  VBxOutput refine(const Rows& trainingRho, const Rows& trainingEmbeddings,
                   const std::vector<int>& initialClusters) const;
  std::vector<int> assign(const Rows& embeddingFeatures, const Rows& centroids, const VBxOutput& vbx,
                          const std::vector<TimedEmbedding>& timedEmbeddings) const;
  void logCompletion(double seconds, const std::vector<int>& assignments, std::size_t centroidCount) const;

  const OfflineDiarizerConfig& config_;
  const PLDATransform& plda_;
  AppLogger logger_;
};

}  // namespace corvane
