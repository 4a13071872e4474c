#pragma once
#include <cstddef>
#include <map>
#include <vector>

#include "Corvane/Diarizer/Offline/Clustering/FeatureRows.hpp"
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
// input: each step has a fixed fallback. The steps read the embeddings where they lie
// (`FeatureRows`); the linkage and VBx keep only the working copies they compute on.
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

  // The steps, pure functions of their arguments; each also takes nested vectors.

  // The embeddings whose values are all finite, in order; all of them when none is.
  static std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);
  struct Centroids {
    Rows centroids;
    std::map<int, int> mapping;  // cluster label → centroid index
  };
  // VBx's centroids when it re-clustered to meet the speaker bounds; else the
  // responsibility-weighted means of its active clusters; else the per-label means.
  static Centroids computeCentroids(const FeatureRows& trainingEmbeddings, const VBxOutput& vbxOutput,
                                    const std::vector<int>& initialClusters);
  static Centroids computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbxOutput,
                                    const std::vector<int>& initialClusters) {
    return computeCentroids(FeatureRows::of(trainingEmbeddings), vbxOutput, initialClusters);
  }
  // The mean of each label, labels in increasing order.
  static Centroids computeCentroidsFromClusters(const FeatureRows& embeddings, const std::vector<int>& clusters);
  static Centroids computeCentroidsFromClusters(const Rows& embeddings, const std::vector<int>& clusters) {
    return computeCentroidsFromClusters(FeatureRows::of(embeddings), clusters);
  }
  // One centroid, the mean of all embeddings; none without embeddings.
  static Rows computeFallbackCentroids(const FeatureRows& embeddings);
  static Rows computeFallbackCentroids(const Rows& embeddings) {
    return computeFallbackCentroids(FeatureRows::of(embeddings));
  }
  // Cosine score of every embedding against every centroid, one row per embedding.
  static Rows centroidScores(const FeatureRows& embeddingFeatures, const Rows& centroids);
  static Rows centroidScores(const Rows& embeddingFeatures, const Rows& centroids) {
    return centroidScores(FeatureRows::of(embeddingFeatures), centroids);
  }
  // The best-scoring centroid of each embedding (first on ties; NaN never wins).
  static std::vector<int> assignEmbeddings(const FeatureRows& embeddingFeatures, const Rows& centroids);
  static std::vector<int> assignEmbeddings(const Rows& embeddingFeatures, const Rows& centroids) {
    return assignEmbeddings(FeatureRows::of(embeddingFeatures), centroids);
  }
  // [chunk][local speaker] of each embedding's assignment; -2 where none is valid.
  static std::vector<std::vector<int>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<int>& assignments, int clusterCount);

 private:
  std::vector<int> initialClusters(const FeatureRows& trainingEmbeddings) const;
  VBxOutput refine(const FeatureRows& trainingRho, const FeatureRows& trainingEmbeddings,
                   const std::vector<int>& initialClusters) const;
  std::vector<int> assign(const FeatureRows& embeddingFeatures, const Rows& centroids, const VBxOutput& vbx,
                          const std::vector<TimedEmbedding>& timedEmbeddings) const;
  void logCompletion(double seconds, const std::vector<int>& assignments, std::size_t centroidCount) const;

  const OfflineDiarizerConfig& config_;
  const PLDATransform& plda_;
  AppLogger logger_;
};

}  // namespace corvane
