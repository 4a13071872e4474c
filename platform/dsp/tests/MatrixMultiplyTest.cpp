#include "platform/dsp/MatrixMultiply.hpp"

#include <gtest/gtest.h>

#include <vector>

TEST(MatrixMultiply, RowMajorProduct) {
  // [1 2 3; 4 5 6] · [7 8; 9 10; 11 12] = [58 64; 139 154]
  std::vector<float> a{1, 2, 3, 4, 5, 6}, b{7, 8, 9, 10, 11, 12}, c(4);
  platform::dsp::sgemm(a.data(), b.data(), c.data(), 2, 2, 3);
  EXPECT_EQ(c, (std::vector<float>{58, 64, 139, 154}));
}
