#pragma once
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace corvane::LogitsArgmax {

// The index of the largest logit of each of the first `frames` frames of the first
// batch entry of a [batch, frames, vocabulary] array, read by its data type and
// strides; ties go to the lowest index and NaN never wins. Throws
// std::invalid_argument for another rank or more frames than the array holds.
std::vector<int> argmaxPerFrame(const platform::ml::MLMultiArray& logits, int frames);

}  // namespace corvane::LogitsArgmax
