#include "platform/dsp/MatrixMultiply.hpp"

#include <cblas.h>

namespace platform::dsp {

void sgemm(const float* a, const float* b, float* c, int m, int n, int k) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a, k, b, n, 0.0f, c, n);
}

void sgemm(bool transposeA, bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
           int ldb, float beta, float* c, int ldc) {
  cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k,
              alpha, a, lda, b, ldb, beta, c, ldc);
}

void dgemm(bool transposeA, bool transposeB, int m, int n, int k, double alpha, const double* a, int lda,
           const double* b, int ldb, double beta, double* c, int ldc) {
  cblas_dgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k,
              alpha, a, lda, b, ldb, beta, c, ldc);
}

void transpose(const float* a, float* c, int rows, int columns) {
  // Blocked so that both sides stay in cache for large matrices.
  constexpr int block = 32;
  for (int r0 = 0; r0 < rows; r0 += block) {
    for (int c0 = 0; c0 < columns; c0 += block) {
      const int rEnd = r0 + block < rows ? r0 + block : rows;
      const int cEnd = c0 + block < columns ? c0 + block : columns;
      for (int r = r0; r < rEnd; ++r) {
        for (int col = c0; col < cEnd; ++col)
          c[static_cast<long>(col) * rows + r] = a[static_cast<long>(r) * columns + col];
      }
    }
  }
}

}  // namespace platform::dsp
