/*
 * Pools encoder rows into one embedding per token by summing their weights until a threshold is
 * reached. A running sum decides when to fire, and a pending row gathers the weighted frames of
 * the token under way; both carry over from step to step.
 */
#include "Corvane/ASR/Paraformer/ParaformerCif.hpp"

#include <algorithm>

#include "Corvane/ASR/Paraformer/ParaformerConfig.hpp"

namespace corvane::ParaformerCif {

Fired integrateAndFireWithFireFrames(MatrixView<const float> encRows, std::span<const float> alphas) {
  using ParaformerConfig::cifThreshold;
  const std::size_t rows = encRows.rows();
  // Without rows there is no width to read, so the configured one keeps the result's shape valid.
  const std::size_t width = rows == 0 ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows.cols();
  const std::vector<float> zeroRow(width, 0.0f);
  std::vector<float> pending(width, 0.0f);
  std::vector<float> embeds;
  Fired fired;
  float accumulator = 0.0f;
  // One step more than there are rows: the last is the tail step, which reads neither alphas nor
  // encRows.
  for (std::size_t t = 0; t <= rows; ++t) {
    const bool tail = t == rows;
    const float weight = tail ? ParaformerConfig::cifTailThreshold : alphas[t];
    const std::span<const float> frame = tail ? std::span<const float>(zeroRow) : encRows.row(t);
    const float before = accumulator;
    accumulator += weight;
    if (accumulator < cifThreshold) {
      for (std::size_t j = 0; j < width; ++j) pending[j] += weight * frame[j];
      continue;
    }
    // Subtracting instead of resetting keeps the excess. With a threshold of 1.0, weights 0.6 and
    // 0.7 fire at step 1 and leave 0.3; that row gives 0.4 to the finished token and 0.3 to the
    // next.
    accumulator -= cifThreshold;
    // The part of the weight that completes this token; none when a carried token was
    // complete before this step.
    const float completing = std::max(0.0f, cifThreshold - before);
    for (std::size_t j = 0; j < width; ++j) pending[j] += completing * frame[j];
    embeds.insert(embeds.end(), pending.begin(), pending.end());
    fired.fireFrames.push_back(static_cast<int64_t>(t));
    for (std::size_t j = 0; j < width; ++j) pending[j] = (weight - completing) * frame[j];
  }
  // If nothing fired, this is a matrix of 0 rows.
  fired.embeds = Matrix<float>({fired.fireFrames.size(), width}, std::move(embeds));
  return fired;
}

}  // namespace corvane::ParaformerCif
