// The codes of stored embeddings bound the vector table's own distances, whatever the
// vectors' magnitudes, and bound nothing for values that are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "vesk-core/src/knowledge/EmbeddingCodes.hpp"

namespace {

using vesk_core::knowledge::CodeBounds;
using vesk_core::knowledge::embedding_code_size;
using vesk_core::knowledge::encode_embedding;
using Vector = std::vector<float>;

std::vector<std::byte> code_of(const Vector& v) {
  std::vector<std::byte> code(embedding_code_size(v.size()));
  encode_embedding(v, code);
  return code;
}

// The squared distance as the vector table computes it: float, dimension order, no
// fused multiply-add.
float table_distance(const Vector& a, const Vector& b) {
  float sum = 0.0f;
  for (size_t d = 0; d < a.size(); ++d) {
    const volatile float t = a[d] - b[d];
    const volatile float square = t * t;
    sum += square;
  }
  return sum;
}

TEST(EmbeddingCodes, BoundsHoldTheTablesOwnDistance) {
  std::mt19937 rng(17);
  std::normal_distribution<float> normal;
  const auto random = [&](size_t width, float scale) {
    Vector v(width);
    for (float& x : v) x = normal(rng) * scale;
    return v;
  };
  const auto near = [&](Vector v, float step) {
    for (float& x : v) x += normal(rng) * step;
    return v;
  };
  struct Case {
    const char* name;
    std::function<std::pair<Vector, Vector>()> make;  // (stored vector, query)
  };
  const std::vector<Case> cases = {
      {"unit-like", [&] { return std::pair(random(384, 0.05f), random(384, 0.05f)); }},
      {"the query itself",
       [&] {
         const Vector v = random(384, 0.05f);
         return std::pair(v, v);
       }},
      {"a near duplicate",
       [&] {
         const Vector v = random(384, 0.05f);
         return std::pair(v, near(v, 1e-6f));
       }},
      {"zero vector", [&] { return std::pair(Vector(384, 0.0f), random(384, 0.05f)); }},
      {"tiny values", [&] { return std::pair(random(384, 1e-30f), random(384, 1e-30f)); }},
      {"huge near duplicate",
       [&] {
         const Vector v = random(384, 1e15f);
         return std::pair(v, near(v, 1e9f));
       }},
      {"exact grid values",
       [&] {
         Vector v(384, 0.0f), q(384, 0.0f);
         for (int i = 0; i < 4; ++i) v[rng() % 12] = 0.25f, q[rng() % 12] = -0.25f;
         return std::pair(v, q);
       }},
      {"a width that is no multiple of 16", [&] { return std::pair(random(100, 0.1f), random(100, 0.1f)); }},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 50; ++round) {
      const auto [stored, query] = c.make();
      float lower = -1.0f, upper = -1.0f;
      ASSERT_TRUE(CodeBounds(query).bounds(code_of(stored), lower, upper)) << c.name;
      const float exact = table_distance(stored, query);
      ASSERT_LE(lower, exact) << c.name;
      ASSERT_GE(upper, exact) << c.name;
    }
  }
  // Tight enough to rule out most of a table of unit-like vectors: between two random
  // ones (distance about 1.4) the interval is a few hundredths wide.
  const Vector a = random(384, 0.05f), b = random(384, 0.05f);
  float lower = 0.0f, upper = 0.0f;
  ASSERT_TRUE(CodeBounds(a).bounds(code_of(b), lower, upper));
  EXPECT_LT(std::sqrt(upper) - std::sqrt(lower), 0.05f);
}

TEST(EmbeddingCodes, ValuesThatAreNotFiniteBoundNothing) {
  const Vector plain(16, 0.5f);
  float lower = 0.0f, upper = 0.0f;
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Vector stored = plain;
    stored[3] = bad;
    EXPECT_FALSE(CodeBounds(plain).bounds(code_of(stored), lower, upper));
    EXPECT_FALSE(CodeBounds(stored).usable());
    EXPECT_FALSE(CodeBounds(stored).bounds(code_of(plain), lower, upper));
  }
  // A code of another width.
  EXPECT_FALSE(CodeBounds(plain).bounds(code_of(Vector(32, 0.5f)), lower, upper));
  EXPECT_TRUE(CodeBounds(plain).bounds(code_of(plain), lower, upper));
}

}  // namespace
