#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

// What the word models' greedy decoders share: their id rows and the choice of the next id.
namespace corvane::GreedyDecoding {

// An Int32 array of shape [1, n] holding `ids`.
std::shared_ptr<platform::ml::MLMultiArray> int32Row(const std::vector<std::int32_t>& ids);

// The index of the largest score at [0, length - 1, v] of logits shaped [..., V]: the
// scan keeps the lowest index on ties and never picks NaN; 0 when V is 0 or the logits
// have no dimension.
std::int64_t argmaxOfLastRow(const platform::ml::MLMultiArray& logits, std::int64_t length);

}  // namespace corvane::GreedyDecoding
