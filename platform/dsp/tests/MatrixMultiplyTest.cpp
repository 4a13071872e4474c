#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/dsp/MatrixMultiply.hpp"

TEST(MatrixMultiply, RowMajorProduct) {
  // [1 2 3; 4 5 6] · [7 8; 9 10; 11 12] = [58 64; 139 154]
  std::vector<float> a{1, 2, 3, 4, 5, 6}, b{7, 8, 9, 10, 11, 12}, c(4);
  platform::dsp::sgemm(a.data(), b.data(), c.data(), 2, 2, 3);
  EXPECT_EQ(c, (std::vector<float>{58, 64, 139, 154}));
}

TEST(MatrixMultiply, TransposedOperandsAndAccumulation) {
  // Aᵀ·B with A stored 3×2: A = [1 4; 2 5; 3 6] so Aᵀ = [1 2 3; 4 5 6].
  std::vector<float> a{1, 4, 2, 5, 3, 6}, b{7, 8, 9, 10, 11, 12}, c{1, 1, 1, 1};
  platform::dsp::sgemm(true, false, 2, 2, 3, 1.0f, a.data(), 2, b.data(), 2, 1.0f, c.data(), 2);
  EXPECT_EQ(c, (std::vector<float>{59, 65, 140, 155}));
  std::vector<double> ad{1, 2}, bd{3, 4}, cd(1);
  platform::dsp::dgemm(false, true, 1, 1, 2, 2.0, ad.data(), 2, bd.data(), 2, 0.0, cd.data(), 1);
  EXPECT_EQ(cd[0], 22.0);
}

TEST(MatrixMultiply, TransposeAcrossBlockEdges) {
  const int rows = 37, columns = 70;
  std::vector<float> a(rows * columns), c(rows * columns);
  for (int i = 0; i < rows * columns; ++i) a[i] = static_cast<float>(i);
  platform::dsp::transpose(a.data(), c.data(), rows, columns);
  for (int r = 0; r < rows; ++r) {
    for (int col = 0; col < columns; ++col) ASSERT_EQ(c[col * rows + r], a[r * columns + col]);
  }
}

// Products small enough for the calling thread and ones handed to OpenBLAS, in every
// layout, against a double-precision sum: within float rounding of Σ|a·b|, since the two
// paths add in different orders. Odd sizes cover the edges of the 2 × 4 blocks and of the
// 8-wide vectors; k = 3000 spreads B over several cache panels; 300 × 300 × 400 lies above
// the calling-thread limit.
namespace {

void checkEveryLayoutAgainstADoublePrecisionSum() {
  struct Shape {
    int m, n, k;
  };
  const Shape shapes[] = {{1, 1, 1},      {3, 5, 7},     {2, 4, 8},      {17, 9, 257},
                          {64, 128, 257}, {5, 37, 3000}, {300, 300, 400}};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (const Shape& shape : shapes) {
    for (int layout = 0; layout < 4; ++layout) {
      const bool transposeA = layout & 1, transposeB = layout & 2;
      const int m = shape.m, n = shape.n, k = shape.k;
      // Stored with two spare values per row, so that leading dimensions count.
      const int lda = (transposeA ? m : k) + 2, ldb = (transposeB ? k : n) + 2, ldc = n + 2;
      std::vector<float> a(static_cast<std::size_t>(lda) * (transposeA ? k : m));
      std::vector<float> b(static_cast<std::size_t>(ldb) * (transposeB ? n : k));
      std::vector<float> c(static_cast<std::size_t>(ldc) * m);
      for (float& x : a) x = value(random);
      for (float& x : b) x = value(random);
      for (float& x : c) x = value(random);
      const std::vector<float> before = c;
      const float alpha = 0.5f, beta = layout == 3 ? 0.0f : -2.0f;
      if (beta == 0.0f) std::fill(c.begin(), c.end(), std::nanf(""));  // beta 0 never reads C
      platform::dsp::sgemm(transposeA, transposeB, m, n, k, alpha, a.data(), lda, b.data(), ldb, beta, c.data(), ldc);
      for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
          double sum = 0, magnitude = 0;
          for (int p = 0; p < k; ++p) {
            const double x = transposeA ? a[p * lda + i] : a[i * lda + p];
            const double y = transposeB ? b[j * ldb + p] : b[p * ldb + j];
            sum += x * y;
            magnitude += std::fabs(x * y);
          }
          const double expected = alpha * sum + (beta == 0.0f ? 0.0 : beta * before[i * ldc + j]);
          ASSERT_NEAR(c[i * ldc + j], expected, 1e-6 * (magnitude + 2.0) * std::sqrt(k))
              << m << "×" << n << "×" << k << " layout " << layout << " at " << i << "," << j;
        }
        // The spare values after each row of C stay as they were.
        if (beta != 0.0f) {
          ASSERT_EQ(c[i * ldc + n], before[i * ldc + n]);
        }
      }
    }
  }
}

}  // namespace

// The calling-thread loops run once for every instruction set this processor has, since
// another machine picks another of them.
TEST(MatrixMultiply, EveryLayoutMatchesADoublePrecisionSum) {
  const std::vector<platform::dsp::ProductKernel> kernels = platform::dsp::productKernelsOnThisProcessor();
  for (const platform::dsp::ProductKernel kernel : kernels) {
    SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kernel)));
    platform::dsp::useProductKernel(kernel);
    checkEveryLayoutAgainstADoublePrecisionSum();
  }
  platform::dsp::useProductKernel(kernels.back());
}
