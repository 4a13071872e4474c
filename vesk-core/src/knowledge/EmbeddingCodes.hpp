#pragma once
// Compact codes of stored embeddings, for a scan that reads a quarter of the bytes of
// the vectors themselves: each vector as one signed byte per dimension times a scale of
// its own, with a bound on how far the vector lies from what its code stands for. From
// a code and a query, `CodeBounds` gives an interval that holds the vector's squared
// distance to the query exactly as the vector table computes it (float arithmetic and
// its rounding included), so that a search computes exact distances only for the
// vectors whose interval can reach the k-th nearest.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk_core::knowledge {

// Bytes of one vector's code: its scale and error bound (two floats), then one signed
// byte per dimension.
constexpr size_t embedding_code_size(size_t dimensions) { return 2 * sizeof(float) + dimensions; }

// Writes the code of `vector` into `code` (embedding_code_size bytes). A vector with a
// value that is not finite gets a code that bounds nothing.
void encode_embedding(std::span<const float> vector, std::span<std::byte> code);

// A query, prepared to bound its distances to coded vectors of its width.
class CodeBounds {
 public:
  explicit CodeBounds(std::span<const float> query);

  // Whether the query can be bounded at all (it is finite and of a width the integer
  // arithmetic below holds).
  bool usable() const { return usable_; }
  // The interval [lower, upper] holding the squared distance from the query to the
  // vector of `code`; false when the code bounds nothing or has another width.
  bool bounds(std::span<const std::byte> code, float& lower, float& upper) const;

 private:
  std::vector<int16_t> levels_;  // the query as integers times `scale_`
  double scale_ = 0.0;
  double error_ = 0.0;    // at least the distance from the query to what `levels_` stand for
  double squared_ = 0.0;  // the squared length of what `levels_` stand for
  bool usable_ = false;
};

}  // namespace vesk_core::knowledge
