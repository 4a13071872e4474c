#pragma once
#include <filesystem>
#include <mutex>
#include <vector>

#include "Corvane/Speaker/CampPlusModels.hpp"

namespace corvane {

// A unit-length, 192-value CAM++ speaker embedding of a clip of speech. Calls of one
// embedder run one at a time.
class CampPlusEmbedder {
 public:
  static constexpr int embeddingDim = 192;

  explicit CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}
  static CampPlusEmbedder load(const ProgressHandler& progressHandler = {});

  // 16 kHz mono samples in -1 ... 1. Throws ASRError::processingFailed when a model
  // lacks its output, and the models' errors. An all-zero embedding stays zero.
  std::vector<float> embed(const std::vector<float>& audio);
  // The file converted to 16 kHz mono first; conversion errors pass through.
  std::vector<float> embed(const std::filesystem::path& audioURL);

  // Dot product over the shorter length; 0 when either is empty.
  static float cosine(const std::vector<float>& a, const std::vector<float>& b);

 private:
  CampPlusModels models_;
  std::mutex mutex_;
};

}  // namespace corvane
