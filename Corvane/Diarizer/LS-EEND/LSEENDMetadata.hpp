#pragma once
#include <cstdint>
#include <string>

namespace corvane {

// An LS-EEND model's description of itself, stored as JSON in its metadata.
struct LSEENDMetadata {
  // Output frames per prediction, each frameDurationSeconds long, maxSpeakers slots.
  std::int64_t chunkSize = 0;
  float frameDurationSeconds = 0;
  std::int64_t maxSpeakers = 0;
  std::int64_t sampleRate = 0;
  std::int64_t maxNspks = 0;
  std::int64_t hopLength = 0;
  std::int64_t winLength = 0;
  std::int64_t nMels = 0;
  // Mel frames of left context; the right context is contextSize − subsampling + 1
  // (negative when a chunk ends before the frames of its last step).
  std::int64_t contextSize = 0;
  std::int64_t subsampling = 0;
  // Output frames by which the output lags the input: a stream's first ones are warm-up.
  std::int64_t convDelay = 0;
  std::int64_t nUnits = 0;
  std::int64_t nHeads = 0;
  std::int64_t encNLayers = 0;
  std::int64_t decNLayers = 0;
  std::int64_t convKernelSize = 0;

  // Keys in camel or snake case (chunk_size fills chunkSize); unknown keys are
  // ignored, a missing or mistyped one throws nlohmann::json's error.
  static LSEENDMetadata fromJson(const std::string& json);
  // All sixteen fields under their camel-case names.
  std::string toJson() const;
  // Throws LSEENDError::initializationFailed naming the first field no model can
  // have (a size below 1, a right context below 0, no head dimension).
  void validate() const;

  // Mel frames of one model input: the chunk's frames with both contexts.
  std::int64_t melFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
  // The smallest power of two not below winLength (0 for none).
  std::int64_t nFFT() const;
  std::int64_t headDim() const { return nHeads == 0 ? 0 : nUnits / nHeads; }

  bool operator==(const LSEENDMetadata&) const = default;
};

}  // namespace corvane
