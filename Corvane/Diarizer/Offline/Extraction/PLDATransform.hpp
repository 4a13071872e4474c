#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/OfflineModelShapes.hpp"
#include "Corvane/Shared/ANEMemoryOptimizer.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "platform/ml/MLModel.hpp"

namespace corvane {

// Turns 256-value speaker embeddings into 128 PLDA features ("rho") with the
// "PldaRho.mlmodelc" model ("embeddings" [n, 256] → "rho" [n, 128], n ≤ 32), and
// carries the PLDA psi vector that VBx reads. Copies share the model and the buffer
// pool; nothing else changes after construction.
class PLDATransform {
 public:
  static constexpr std::int64_t embeddingDimension = OfflineModelShapes::embeddingDimension;
  static constexpr std::int64_t rhoDimension = OfflineModelShapes::pldaRhoDimension;
  static constexpr std::int64_t maxBatchSize = OfflineModelShapes::pldaMaxBatchSize;

  // Runs no prediction.
  PLDATransform(std::shared_ptr<platform::ml::MLModel> pldaRhoModel, std::vector<double> psi);

  // One row per embedding, in order, in batches of at most 32 predictions' worth.
  // An empty list runs nothing. Throws OfflineDiarizationError::invalidConfiguration
  // for an embedding that is not 256 long (before any prediction),
  // processingFailed when the model gives no "rho" array (or too few values), the
  // model's and the buffer pool's errors, and platform::net::CancellationError when
  // the thread's task is cancelled before a batch.
  std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings) const;
  std::vector<double> transform(const std::vector<float>& embedding) const;

  // Cosine similarity of two feature rows; 0 unless both are 128 long and non-zero.
  static double score(const std::vector<double>& a, const std::vector<double>& b);

  const std::vector<double>& psi() const { return psi_; }
  const std::vector<double>& phiParameters() const { return psi_; }
  const std::shared_ptr<platform::ml::MLModel>& pldaRhoModel() const { return pldaRhoModel_; }

 private:
  void performWarmup() const;
  std::vector<std::vector<double>> transformBatch(const std::vector<float>* first, std::size_t count) const;
  platform::ml::MLDictionaryFeatureProvider predict(const std::shared_ptr<platform::ml::MLMultiArray>& input) const;

  std::shared_ptr<platform::ml::MLModel> pldaRhoModel_;
  std::vector<double> psi_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  AppLogger logger_;
};

}  // namespace corvane
