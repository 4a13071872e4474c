#pragma once
#include <optional>
#include <vector>

#include "Corvane/Diarizer/Offline/Clustering/FeatureRows.hpp"
#include "Corvane/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"
#include "Corvane/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "Corvane/Diarizer/Offline/Utils/Signposter.hpp"
#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// VBx refinement of the agglomerative clusters: variational Bayes inference of a
// speaker mixture over the PLDA features (diagonal across-class covariance psi,
// identity within-class covariance), started from the agglomerative clusters. Reads
// Fa, Fb, the iteration limit and the tolerance from the configuration. With
// speaker-count bounds that the refined count breaks, k-means on the raw embeddings
// replaces the assignment.
class VBxClustering {
 public:
  VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform)
      : VBxClustering(std::move(config), pldaTransform.psi()) {}
  // With the psi vector alone.
  VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi)
      : config_(std::move(config)), psi_(std::move(psi)), logger_("OfflineVBx") {}

  // `rhoFeatures`: one row per embedding, all of one length; `initialClusters`: one
  // number per row (the warm start). Never throws: empty input gives an empty
  // output, and input VBx cannot take (rows of different lengths, sizes beyond the
  // 32-bit matrix routines) degrades to the warm start with uniform weights.
  VBxOutput refine(const FeatureRows& rhoFeatures, const std::vector<int>& initialClusters) const;
  VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures, const std::vector<int>& initialClusters) const {
    return refine(FeatureRows::of(rhoFeatures), initialClusters);
  }

  // `refine`, then, when the number of speakers it assigns lies outside the bounds,
  // k-means (100 iterations, 10 restarts from seed 0) of `trainingEmbeddings` into the
  // nearest bound.
  VBxOutput refineWithConstraints(const FeatureRows& rhoFeatures, const FeatureRows& trainingEmbeddings,
                                  const std::vector<int>& initialClusters,
                                  const std::optional<SpeakerCountConstraints>& constraints) const;
  VBxOutput refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                  const std::vector<std::vector<double>>& trainingEmbeddings,
                                  const std::vector<int>& initialClusters,
                                  const std::optional<SpeakerCountConstraints>& constraints) const {
    return refineWithConstraints(FeatureRows::of(rhoFeatures), FeatureRows::of(trainingEmbeddings), initialClusters,
                                 constraints);
  }

 private:
  struct Iterations {
    std::vector<double> gamma;  // T × S
    std::vector<double> pi;
    std::vector<double> elbos;
  };
  // `features`: rows of `dimension` values each.
  static Iterations runVBx(const FeatureRows& features, std::size_t dimension, const std::vector<double>& phi,
                           std::vector<double> initialGamma, std::size_t speakerCount, long long maxIterations,
                           double epsilon, double Fa, double Fb, double initSmoothing);

  OfflineDiarizerConfig config_;
  std::vector<double> psi_;
  AppLogger logger_;
  Signposter signposter_;
};

}  // namespace corvane
