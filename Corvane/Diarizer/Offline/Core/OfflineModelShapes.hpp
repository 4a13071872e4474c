#pragma once
#include <cstdint>

namespace corvane::OfflineModelShapes {

// Tensor sizes of the offline diarizer's models that the stages feeding and reading
// them rely on, and that the models' contracts state.
inline constexpr std::int64_t embeddingDimension = 256;   // "embedding", and PLDA's "embeddings" rows
inline constexpr std::int64_t pldaRhoDimension = 128;     // "rho" rows
inline constexpr std::int64_t pldaMaxBatchSize = 32;      // rows of one PLDA prediction
inline constexpr std::int64_t defaultWeightFrames = 589;  // "weights" frames when the model leaves them open

}  // namespace corvane::OfflineModelShapes
