#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

// Weights of 0 and 1 held one bit each (the segmentation's activity and the masks
// drawn from it): the offline diarizer keeps them for a whole recording.
namespace BinaryWeights {

// Whether every weight is exactly 0 or 1 (not −0, not NaN): what a bit holds.
bool fit(std::span<const float> weights);
// Sets bits [first, first + weights.size()) of `bits`, grown as needed, to the 0/1
// `weights`; bits beyond those already there start at 0.
void pack(std::span<const float> weights, std::vector<std::uint64_t>& bits, std::size_t first);
// Bits [first, first + out.size()) of `bits` as 0 and 1.
void unpack(const std::vector<std::uint64_t>& bits, std::size_t first, std::span<float> out);

}  // namespace BinaryWeights

// Weights held one bit each while every weight is 0 or 1, as 32-bit floats otherwise
// (a speaker's mask over a window; a queued window's activity). Reads back exactly
// what it was given.
class PackedWeights {
 public:
  PackedWeights() = default;
  explicit PackedWeights(std::span<const float> weights);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::vector<float> values() const;

  bool operator==(const PackedWeights&) const = default;

 private:
  std::size_t size_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<float> floats_;  // instead of the bits, when a weight is neither 0 nor 1
};

}  // namespace corvane
