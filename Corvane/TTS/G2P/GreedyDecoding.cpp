/*
 * Packs decoder ids into a [1, n] array and picks the next id from the newest row of scores.
 */
#include "Corvane/TTS/G2P/GreedyDecoding.hpp"

#include <cstring>
#include <limits>

namespace corvane::GreedyDecoding {

std::shared_ptr<platform::ml::MLMultiArray> int32Row(const std::vector<std::int32_t>& ids) {
  auto array = std::make_shared<platform::ml::MLMultiArray>(
      std::vector<std::int64_t>{1, static_cast<std::int64_t>(ids.size())}, platform::ml::MLMultiArrayDataType::int32);
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!ids.empty()) std::memcpy(array->dataPointer(), ids.data(), ids.size() * sizeof(std::int32_t));
  return array;
}

std::int64_t argmaxOfLastRow(const platform::ml::MLMultiArray& logits, std::int64_t length) {
  const auto& shape = logits.shape();
  if (shape.empty()) return 0;
  const std::int64_t vocabulary = shape.back();
  // Rows of the last dimension laid end to end: row `length - 1` of a [1, L, V] array.
  const std::int64_t rows = vocabulary == 0 ? 0 : logits.count() / vocabulary;
  // `length` must be at least 1. The row is capped at the last one present: with length 3, three
  // rows and V = 5 the scan covers flat elements 10 to 14.
  const std::int64_t row = std::min(length - 1, rows - 1);
  std::int64_t best = 0;
  double bestScore = -std::numeric_limits<double>::infinity();
  for (std::int64_t v = 0; v < vocabulary; ++v) {
    const double score = logits.value(row * vocabulary + v);
    if (score > bestScore) {
      bestScore = score;
      best = v;
    }
  }
  return best;
}

}  // namespace corvane::GreedyDecoding
