/*
 * Pins the contract of the tensor containers: one contiguous row-major buffer which rows and
 * chunks alias, conversion to and from nested vectors with shape checks, and reuse of a matrix
 * through assign.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Corvane/Shared/Tensor.hpp"

using namespace corvane;

namespace {

TEST(Tensor, MatrixRowsAreViewsIntoOneRowMajorBuffer) {
  Matrix<float> scores({2, 3});
  scores(1, 2) = 5;
  scores.row(0)[1] = 7;
  EXPECT_EQ(scores.rows(), 2u);
  EXPECT_EQ(scores.cols(), 3u);
  EXPECT_EQ((std::vector<float>(scores.values().begin(), scores.values().end())),
            (std::vector<float>{0, 7, 0, 0, 0, 5}));
  // Row 1 starts at offset 1 * 3 of the shared buffer; a row that were a copy would have another
  // address.
  EXPECT_EQ(scores.row(1).data(), scores.data() + 3);

  const MatrixView<const float> view = scores;
  EXPECT_EQ(view(0, 1), 7);
  EXPECT_EQ(view.row(1)[2], 5);
}

TEST(Tensor, ChunksOfARankThreeTensorAreMatrixViews) {
  Tensor3<float> logProbs({2, 3, 4});
  for (std::size_t i = 0; i < logProbs.size(); ++i) logProbs.values()[i] = static_cast<float>(i);
  const MatrixView<float> chunk = logProbs[1];
  EXPECT_EQ(chunk.rows(), 3u);
  EXPECT_EQ(chunk.cols(), 4u);
  // Each element holds its own flat offset, here 1 * 12 + 2 * 4 + 3 = 23, which all three ways of
  // indexing must reach.
  EXPECT_EQ(chunk(2, 3), 23);
  EXPECT_EQ(logProbs(1, 2, 3), 23);
  EXPECT_EQ(logProbs[1][2][3], 23);
  chunk.row(0)[0] = -1;
  EXPECT_EQ(logProbs(1, 0, 0), -1);
}

TEST(Tensor, ConvertsFromAndToNestedRowsAndRefusesMismatchedShapes) {
  const std::vector<std::vector<double>> rows = {{1, 2}, {3, 4}, {5, 6}};
  const Matrix<double> matrix = Matrix<double>::fromRows(rows);
  EXPECT_EQ(matrix.rows(), 3u);
  EXPECT_EQ(matrix(2, 0), 5);
  EXPECT_EQ(matrix.toRows(), rows);
  EXPECT_EQ(Matrix<double>::fromRows({}).size(), 0u);

  EXPECT_THROW(Matrix<double>::fromRows({{1, 2}, {3}}), std::invalid_argument);
  EXPECT_THROW(Matrix<double>({2, 2}, std::vector<double>{1, 2, 3}), std::invalid_argument);
}

TEST(Tensor, AssignReshapesAndRefills) {
  Matrix<int> counts({4, 4}, 1);
  // Without a fill value the new elements are zero, so none of the earlier ones may survive.
  counts.assign({2, 3});
  EXPECT_EQ(counts.shape(), (Matrix<int>::Shape{2, 3}));
  EXPECT_EQ(counts, Matrix<int>({2, 3}, 0));
}

}  // namespace
