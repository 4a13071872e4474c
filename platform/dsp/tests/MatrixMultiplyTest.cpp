#include <gtest/gtest.h>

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
