/*
 * Creates a stream's empty buffers and drops them again, keeping the column counts of both
 * embedding matrices.
 */
#include "Corvane/Diarizer/Sortformer/SortformerStreamingState.hpp"

namespace corvane {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : spkcache({0, static_cast<std::size_t>(config.preEncoderDims)}),
      fifo({0, static_cast<std::size_t>(config.preEncoderDims)}),
      meanSilenceEmbedding(static_cast<std::size_t>(config.preEncoderDims), 0.0f) {}

void SortformerStreamingState::cleanup() {
  spkcache.assign({0, spkcache.cols()});
  fifo.assign({0, fifo.cols()});
  spkcachePreds.reset();
  fifoPreds.reset();
  // Leaves length zero, whereas the constructor makes preEncoderDims zeros.
  meanSilenceEmbedding.clear();
  silenceFrameCount = 0;
}

}  // namespace corvane
