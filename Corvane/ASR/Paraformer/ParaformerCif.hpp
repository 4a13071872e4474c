#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "Corvane/Shared/Tensor.hpp"

namespace corvane::ParaformerCif {

struct Fired {
  Matrix<float> embeds;             // [tokens][frame width]: one acoustic embedding per token
  std::vector<int64_t> fireFrames;  // the step at which each token fired
};

// Continuous integrate-and-fire over the encoder rows and their weights (at least one
// per row): the weights are summed step by step, and each time the sum reaches
// `cifThreshold` a token fires whose embedding is the weighted sum of the rows since the
// previous fire, the firing row taking only the part of its weight that completes the
// token. After the last row a step of weight `cifTailThreshold` over a zero row lets a
// nearly complete token fire. A step fires at most once: a weight that completes two
// tokens leaves the sum at 1.0 or more, and the next step fires the second: that token
// already holds its whole weight, so the next step's row goes entirely to the token after
// it (no row ever enters an embedding with a negative weight).
Fired integrateAndFireWithFireFrames(MatrixView<const float> encRows, std::span<const float> alphas);

}  // namespace corvane::ParaformerCif
