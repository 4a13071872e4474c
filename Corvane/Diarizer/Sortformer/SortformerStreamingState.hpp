#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

// The memory the Sortformer model sees besides each chunk: the speaker cache (a
// per-speaker selection of past frame embeddings) and the FIFO (the latest frames
// not yet moved into it), each a [frames, preEncoderDims] matrix with its speaker
// probabilities ([frames, numSpeakers]), and the running mean embedding of silence.
struct SortformerStreamingState {
  Matrix<float> spkcache;
  // Absent until the cache first overflows.
  std::optional<Matrix<float>> spkcachePreds;
  Matrix<float> fifo;
  // Absent until the first chunk has entered the FIFO.
  std::optional<Matrix<float>> fifoPreds;
  std::vector<float> meanSilenceEmbedding;
  std::int64_t silenceFrameCount = 0;

  explicit SortformerStreamingState(const SortformerConfig& config);

  std::int64_t spkcacheLength() const { return static_cast<std::int64_t>(spkcache.rows()); }
  std::int64_t fifoLength() const { return static_cast<std::int64_t>(fifo.rows()); }
  // Empties everything, the silence mean included; a fresh state is made for the
  // next stream.
  void cleanup();
};

// The probabilities one chunk produced: its core frames (confirmed) and its
// right-context frames (tentative), each [frames, numSpeakers].
struct StreamingUpdateResult {
  Matrix<float> confirmed;
  Matrix<float> tentative;

  std::int64_t numSpeakers() const { return static_cast<std::int64_t>(confirmed.cols()); }
  std::int64_t confirmedFrameCount() const { return static_cast<std::int64_t>(confirmed.rows()); }
  std::int64_t tentativeFrameCount() const { return static_cast<std::int64_t>(tentative.rows()); }
};

}  // namespace corvane
