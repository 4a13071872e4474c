#pragma once
// Matrix products on OpenBLAS and a matrix transpose, in row-major order with 32-bit sizes.

#include <vector>

namespace platform::dsp {

// C (m×n) = A (m×k) · B (k×n), all row-major and densely packed, in single precision.
void sgemm(const float* a, const float* b, float* c, int m, int n, int k);

// C = alpha · op(A) · op(B) + beta · C, row-major with leading dimensions (cblas_sgemm):
// op(A) is m×k, op(B) is k×n, C is m×n.
void sgemm(bool transposeA, bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
           int ldb, float beta, float* c, int ldc);
void dgemm(bool transposeA, bool transposeB, int m, int n, int k, double alpha, const double* a, int lda,
           const double* b, int ldb, double beta, double* c, int ldc);

// Small single-precision products run on the calling thread in loops built once per
// instruction set; the fastest this processor has is used unless another is chosen here
// (process-wide: tests run the product through each one the processor can execute).
enum class ProductKernel { baseline, avx2, avx512 };
std::vector<ProductKernel> productKernelsOnThisProcessor();
void useProductKernel(ProductKernel kernel);

// C (columns×rows) = transpose of A (rows×columns), both dense (vDSP_mtrans). A and C
// must not overlap.
void transpose(const float* a, float* c, int rows, int columns);

}  // namespace platform::dsp
