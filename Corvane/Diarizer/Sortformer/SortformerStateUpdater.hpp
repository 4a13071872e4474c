#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "Corvane/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Corvane/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/Tensor.hpp"

namespace corvane {

// Carries the speaker cache and FIFO from one Sortformer chunk to the next: the
// chunk's core frames enter the FIFO, its oldest frames spill into the cache, and an
// overflowing cache is compressed back to spkcacheLen rows, keeping for each speaker
// the frames that best show that speaker plus rows of the mean silence embedding.
// Stateless: everything carried between chunks lives in the state passed in.
class SortformerStateUpdater {
 public:
  explicit SortformerStateUpdater(SortformerConfig config);

  // `chunk`: the embeddings of every frame of the chunk (left context, core, right
  // context), preEncoderDims values each. `preds`: the model's probabilities for the
  // cache rows it was given, the FIFO rows and the chunk frames, in that order.
  // Throws SortformerError::insufficientPredsLength / insufficientChunkLength when
  // they are too short (or the contexts leave no core), leaving the state as it was
  // except for the FIFO's refreshed probabilities.
  StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                        std::span<const float> preds, std::int64_t leftContext,
                                        std::int64_t rightContext) const;

  // 1 / (1 + e^−v) of each value.
  static std::vector<float> applySigmoid(std::span<const float> logits);

  // The steps of a cache compression, open for tests. Scores are [frames, speakers].
  Matrix<float> getLogPredScores(MatrixView<const float> preds) const;
  void disableLowScores(MatrixView<const float> preds, Matrix<float>& scores, std::int64_t minPosScores) const;
  static void boostTopKScores(Matrix<float>& scores, std::int64_t frameCount, std::int64_t k, float scaleFactor);
  struct TopK {
    std::vector<std::int64_t> indices;  // frame of each kept row (0 where disabled)
    std::vector<bool> isDisabled;       // an empty slot or a silence pseudo-frame
  };
  TopK getTopKIndices(MatrixView<const float> scores, std::int64_t k) const;

 private:
  void updateSilenceProfile(SortformerStreamingState& state, MatrixView<const float> embeddings,
                            MatrixView<const float> preds) const;
  void compressSpkcache(SortformerStreamingState& state) const;

  AppLogger logger_{"SortformerStateUpdater"};
  SortformerConfig config_;
};

}  // namespace corvane
