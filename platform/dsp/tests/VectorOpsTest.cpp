/*
 * Runs the vector operations on short buffers whose results can be worked out by hand. Results
 * that small integers and binary fractions represent exactly are compared for equality, while
 * those involving exp, log or a non-trivial square root get a few units of rounding. Within the
 * elementwise test the result buffer is reused, so some steps depend on what the previous one left
 * there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/dsp/VectorOps.hpp"

namespace dsp = platform::dsp;

TEST(VectorOps, ElementwiseOperations) {
  const std::vector<float> a{1, -2, 3}, b{4, 5, -6};
  std::vector<float> r(3);
  dsp::add(a.data(), b.data(), r.data(), 3);
  EXPECT_EQ(r, (std::vector<float>{5, 3, -3}));
  dsp::subtract(a.data(), b.data(), r.data(), 3);
  EXPECT_EQ(r, (std::vector<float>{-3, -7, 9}));
  dsp::multiply(a.data(), b.data(), r.data(), 3);
  EXPECT_EQ(r, (std::vector<float>{4, -10, -18}));
  dsp::scale(a.data(), 0.5f, r.data(), 3);
  EXPECT_EQ(r, (std::vector<float>{0.5f, -1, 1.5f}));
  dsp::addScalar(a.data(), 1, r.data(), 3);
  EXPECT_EQ(r, (std::vector<float>{2, -1, 4}));
  // 1·2+4 = 6, −2·2+5 = 1 and 3·2−6 = 0.
  dsp::multiplyAdd(a.data(), 2, b.data(), r.data(), 3);
  EXPECT_EQ(r, (std::vector<float>{6, 1, 0}));
  dsp::square(a.data(), r.data(), 3);
  EXPECT_EQ(r, (std::vector<float>{1, 4, 9}));
  dsp::copy(b.data(), r.data(), 3);
  EXPECT_EQ(r, b);
  dsp::clear(r.data(), 3);
  EXPECT_EQ(r, (std::vector<float>{0, 0, 0}));
  // Only two of the three elements are filled; the last keeps the 0 from clear, which shows that
  // writing stops at the count.
  dsp::fill(7, r.data(), 2);
  EXPECT_EQ(r, (std::vector<float>{7, 7, 0}));
  std::vector<float> strided(6, 0);
  // The untouched odd slots stay 0 and serve as the imaginary parts in the split below.
  dsp::stridedCopy(a.data(), 1, strided.data(), 2, 3);
  EXPECT_EQ(strided, (std::vector<float>{1, 0, -2, 0, 3, 0}));
  std::vector<float> evens(3), odds(3);
  dsp::interleavedToSplit(strided.data(), evens.data(), odds.data(), 3);
  EXPECT_EQ(evens, (std::vector<float>{1, -2, 3}));
  EXPECT_EQ(odds, (std::vector<float>{0, 0, 0}));

  std::vector<float> e(2);
  const std::vector<float> x{0, 1};
  dsp::exp(x.data(), e.data(), 2);
  EXPECT_FLOAT_EQ(e[1], std::exp(1.0f));
  // Input and output are the same buffer, so this also covers working in place.
  dsp::log(e.data(), e.data(), 2);
  EXPECT_FLOAT_EQ(e[1], 1.0f);
}

TEST(VectorOps, Reductions) {
  // The sum cancels to 0, the squares give 9+16+0+1 = 26, and the mean square is 26/4 = 6.5.
  const std::vector<float> a{3, -4, 0, 1};
  EXPECT_EQ(dsp::sum(a.data(), 4), 0.0f);
  EXPECT_EQ(dsp::sumOfSquares(a.data(), 4), 26.0f);
  EXPECT_EQ(dsp::dotProduct(a.data(), a.data(), 4), 26.0f);
  EXPECT_EQ(dsp::mean(a.data(), 4), 0.0f);
  EXPECT_FLOAT_EQ(dsp::rootMeanSquare(a.data(), 4), std::sqrt(6.5f));
  // The pointer is valid here, so it is the zero count alone that selects the 0 result.
  EXPECT_EQ(dsp::rootMeanSquare(a.data(), 0), 0.0f);
  EXPECT_EQ(dsp::mean(a.data(), 0), 0.0f);
  // 2.25 + 6.25 = 8.5, exact in binary.
  const std::vector<double> d{1.5, 2.5};
  EXPECT_EQ(dsp::dotProduct(d.data(), d.data(), 2), 8.5);
  EXPECT_EQ(dsp::sum(d.data(), 2), 4.0);
}

// The argmax takes the first of equal maxima, and a NaN never wins.
TEST(VectorOps, MaximumWithIndex) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::vector<float> values;
    float maximum;
    std::size_t index;
  } cases[] = {
      {{1, 5, 5, 2}, 5, 1},
      {{nan, 2, 7, nan}, 7, 2},
      {{-3, -1, -2}, -1, 1},
      {{}, -std::numeric_limits<float>::infinity(), 0},
      {{nan, nan}, -std::numeric_limits<float>::infinity(), 0},
  };
  // A leading NaN must not block later values, and the empty vector must be handled without
  // reading through its pointer.
  for (const auto& c : cases) {
    const auto [maximum, index] = dsp::maximumWithIndex(c.values.data(), c.values.size());
    EXPECT_EQ(maximum, c.maximum);
    EXPECT_EQ(index, c.index);
  }
}
