/*
 * Stores weights of 0 and 1 as single bits in 64-bit words and restores them as floats. The packed
 * container tests its input once on construction and then fills either the bits or the float copy,
 * which decides how it is read back.
 */
#include "Corvane/Diarizer/Offline/Core/BinaryWeights.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

bool BinaryWeights::fit(std::span<const float> weights) {
  // Negative zero compares equal to 0, so its sign is tested separately.
  return std::all_of(weights.begin(), weights.end(),
                     [](float weight) { return weight == 1.0f || (weight == 0.0f && !std::signbit(weight)); });
}

void BinaryWeights::pack(std::span<const float> weights, std::vector<std::uint64_t>& bits, std::size_t first) {
  // Rounds up to whole words: 10 weights from bit 60 need (70 + 63) / 64 = 2.
  bits.resize(std::max(bits.size(), (first + weights.size() + 63) / 64), 0);
  std::size_t position = first;
  for (const float weight : weights) {
    const std::uint64_t bit = std::uint64_t{1} << (position % 64);
    if (weight == 1.0f) {
      bits[position / 64] |= bit;
    } else {
      // Clearing lets a range be packed again over old bits.
      bits[position / 64] &= ~bit;
    }
    ++position;
  }
}

void BinaryWeights::unpack(const std::vector<std::uint64_t>& bits, std::size_t first, std::span<float> out) {
  std::size_t position = first;
  for (float& weight : out) {
    weight = (bits[position / 64] >> (position % 64)) & 1 ? 1.0f : 0.0f;
    ++position;
  }
}

PackedWeights::PackedWeights(std::span<const float> weights) : size_(weights.size()) {
  if (BinaryWeights::fit(weights)) {
    BinaryWeights::pack(weights, bits_, 0);
  } else {
    floats_.assign(weights.begin(), weights.end());
  }
}

std::vector<float> PackedWeights::values() const {
  if (!floats_.empty() || size_ == 0) return floats_;
  std::vector<float> values(size_);
  BinaryWeights::unpack(bits_, 0, values);
  return values;
}

}  // namespace corvane
