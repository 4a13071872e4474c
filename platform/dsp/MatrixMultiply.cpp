#include "platform/dsp/MatrixMultiply.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#define VESK_HAVE_X86 1
#endif

namespace platform::dsp {

namespace {

// Single-precision products of up to this many multiply-adds run on the calling thread.
// OpenBLAS hands every product above about 2.6e5 of them to its thread pool, whose workers
// are woken for the call and spin for a tenth of a second or more after it: a mel front
// end's 64 × 128 × 257 block cost hundreds of times its own processor time that way, and
// a streaming front end makes one such product per chunk. The pool finishes sooner from
// about 1e7 multiply-adds on an 8-core machine, but up to this limit one thread takes at
// most a few milliseconds (bench/dsp_bench.cpp, BM_MatrixProduct).
constexpr double callingThreadProductLimit = 1 << 25;

// C (columns×rows, dense) = transpose of A (rows×columns, rows lda apart), blocked so that
// both sides stay in cache for large matrices.
void transposeRows(const float* a, long lda, float* c, int rows, int columns) {
  constexpr int block = 32;
  for (int r0 = 0; r0 < rows; r0 += block) {
    for (int c0 = 0; c0 < columns; c0 += block) {
      const int rEnd = std::min(r0 + block, rows);
      const int cEnd = std::min(c0 + block, columns);
      for (int r = r0; r < rEnd; ++r) {
        for (int col = c0; col < cEnd; ++col) c[static_cast<long>(col) * rows + r] = a[r * lda + col];
      }
    }
  }
}

// Width floats in one vector register; arithmetic on it is lowered for the instruction set
// of the function it is inlined into, and this file is compiled with multiply-adds fused.
// (Written out per width: the compiler drops the vector attribute from an alias template.)
template <int Width>
struct VectorOf;
template <>
struct VectorOf<4> {
  typedef float Type __attribute__((vector_size(16)));
};
template <>
struct VectorOf<8> {
  typedef float Type __attribute__((vector_size(32)));
};
template <>
struct VectorOf<16> {
  typedef float Type __attribute__((vector_size(64)));
};
template <int Width>
using FloatVector = typename VectorOf<Width>::Type;

// Vectors pass by reference only: by value they would change the calling convention
// between the instances for different instruction sets.
template <int Width>
[[gnu::always_inline]] inline void loadVector(const float* values, FloatVector<Width>& vector) {
  std::memcpy(&vector, values, sizeof vector);
}

template <int Width>
[[gnu::always_inline]] inline float horizontalSum(const FloatVector<Width>& vector) {
  if constexpr (Width == 4) {
    return (vector[0] + vector[2]) + (vector[1] + vector[3]);
  } else {
    FloatVector<Width / 2> low, high;
    std::memcpy(&low, &vector, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&vector) + sizeof low, sizeof high);
    const FloatVector<Width / 2> halves = low + high;
    return horizontalSum<Width / 2>(halves);
  }
}

// C[i][j] = alpha · (row i of A) · (row j of B) + beta · C[i][j] for Rows × Columns
// outputs, every row k values long; beta 0 never reads C.
template <int Width, int Rows, int Columns>
[[gnu::always_inline]] inline void dotBlock(int k, const float* a, long lda, const float* b, long ldb, float alpha,
                                            float beta, float* c, long ldc) {
  FloatVector<Width> sums[Rows][Columns] = {};
  const int vectorEnd = k / Width * Width;
  for (int p = 0; p < vectorEnd; p += Width) {
    FloatVector<Width> rows[Rows];
    for (int r = 0; r < Rows; ++r) loadVector<Width>(a + r * lda + p, rows[r]);
    for (int col = 0; col < Columns; ++col) {
      FloatVector<Width> column;
      loadVector<Width>(b + col * ldb + p, column);
      for (int r = 0; r < Rows; ++r) sums[r][col] += rows[r] * column;
    }
  }
  for (int r = 0; r < Rows; ++r) {
    for (int col = 0; col < Columns; ++col) {
      float sum = horizontalSum<Width>(sums[r][col]);
      for (int p = vectorEnd; p < k; ++p) sum += a[r * lda + p] * b[col * ldb + p];
      float& out = c[r * ldc + col];
      out = beta == 0.0f ? alpha * sum : alpha * sum + beta * out;
    }
  }
}

// C (m×n) = alpha · A · Bᵀ + beta · C with A m×k and B n×k, both row-major: every output is
// a dot product of two contiguous rows. Two or four rows of A meet four of B at a time, and B is
// taken in panels that stay in the second-level cache while every row of A passes.
template <int Width>
[[gnu::always_inline]] inline void multiplyRowsByRows(int m, int n, int k, float alpha, const float* a, long lda,
                                                      const float* b, long ldb, float beta, float* c, long ldc) {
  constexpr long panelBytes = 128 * 1024;
  // As many rows as the registers hold sums for (16 vector registers up to AVX2, 32 with AVX-512).
  constexpr int blockRows = Width == 16 ? 4 : 2;
  const int panel = static_cast<int>(std::max<long>(4, panelBytes / (static_cast<long>(k) * 4)) & ~3L);
  for (int j0 = 0; j0 < n; j0 += panel) {
    const int jEnd = std::min(n, j0 + panel);
    int i = 0;
    for (; i + blockRows <= m; i += blockRows) {
      const float* rows = a + i * lda;
      float* out = c + i * ldc;
      int j = j0;
      for (; j + 4 <= jEnd; j += 4) {
        dotBlock<Width, blockRows, 4>(k, rows, lda, b + j * ldb, ldb, alpha, beta, out + j, ldc);
      }
      for (; j < jEnd; ++j) dotBlock<Width, blockRows, 1>(k, rows, lda, b + j * ldb, ldb, alpha, beta, out + j, ldc);
    }
    for (; i < m; ++i) {
      const float* row = a + i * lda;
      float* out = c + i * ldc;
      int j = j0;
      for (; j + 4 <= jEnd; j += 4) dotBlock<Width, 1, 4>(k, row, lda, b + j * ldb, ldb, alpha, beta, out + j, ldc);
      for (; j < jEnd; ++j) dotBlock<Width, 1, 1>(k, row, lda, b + j * ldb, ldb, alpha, beta, out + j, ldc);
    }
  }
}

using RowsByRows = void (*)(int m, int n, int k, float alpha, const float* a, long lda, const float* b, long ldb,
                            float beta, float* c, long ldc);

// One instance of the loops per instruction set; the fastest the processor has is the default.
void rowsByRowsBaseline(int m, int n, int k, float alpha, const float* a, long lda, const float* b, long ldb,
                        float beta, float* c, long ldc) {
  multiplyRowsByRows<8>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

#ifdef VESK_HAVE_X86
__attribute__((target("avx2,fma"))) void rowsByRowsAvx2(int m, int n, int k, float alpha, const float* a, long lda,
                                                        const float* b, long ldb, float beta, float* c, long ldc) {
  multiplyRowsByRows<8>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

__attribute__((target("avx512f"))) void rowsByRowsAvx512(int m, int n, int k, float alpha, const float* a, long lda,
                                                         const float* b, long ldb, float beta, float* c, long ldc) {
  multiplyRowsByRows<16>(m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}
#endif

RowsByRows rowsByRowsFor(ProductKernel kernel) {
  switch (kernel) {
#ifdef VESK_HAVE_X86
    case ProductKernel::avx512:
      return rowsByRowsAvx512;
    case ProductKernel::avx2:
      return rowsByRowsAvx2;
#endif
    default:
      return rowsByRowsBaseline;
  }
}

std::atomic<RowsByRows>& chosenRowsByRows() {
  static std::atomic<RowsByRows> chosen = rowsByRowsFor(productKernelsOnThisProcessor().back());
  return chosen;
}

// The product on the calling thread: op(A) as rows of k values and op(B) as columns of k
// values, each copied transposed first when it is stored the other way.
void multiplyOnCallingThread(bool transposeA, bool transposeB, int m, int n, int k, float alpha, const float* a,
                             int lda, const float* b, int ldb, float beta, float* c, int ldc) {
  thread_local std::vector<float> aRows, bColumns;
  long aStride = lda, bStride = ldb;
  if (transposeA) {
    aRows.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(k));
    transposeRows(a, lda, aRows.data(), k, m);
    a = aRows.data();
    aStride = k;
  }
  if (!transposeB) {
    bColumns.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
    transposeRows(b, ldb, bColumns.data(), k, n);
    b = bColumns.data();
    bStride = k;
  }
  const RowsByRows multiply = chosenRowsByRows().load(std::memory_order_relaxed);
  multiply(m, n, k, alpha, a, aStride, b, bStride, beta, c, ldc);
}

}  // namespace

std::vector<ProductKernel> productKernelsOnThisProcessor() {
  std::vector<ProductKernel> kernels{ProductKernel::baseline};
#ifdef VESK_HAVE_X86
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) kernels.push_back(ProductKernel::avx2);
  if (__builtin_cpu_supports("avx512f")) kernels.push_back(ProductKernel::avx512);
#endif
  return kernels;
}

void useProductKernel(ProductKernel kernel) {
  chosenRowsByRows().store(rowsByRowsFor(kernel), std::memory_order_relaxed);
}

void sgemm(const float* a, const float* b, float* c, int m, int n, int k) {
  sgemm(false, false, m, n, k, 1.0f, a, k, b, n, 0.0f, c, n);
}

void sgemm(bool transposeA, bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
           int ldb, float beta, float* c, int ldc) {
  const double work = static_cast<double>(m) * n * k;
  if (m > 0 && n > 0 && k > 0 && work <= callingThreadProductLimit) {
    multiplyOnCallingThread(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k,
              alpha, a, lda, b, ldb, beta, c, ldc);
}

void dgemm(bool transposeA, bool transposeB, int m, int n, int k, double alpha, const double* a, int lda,
           const double* b, int ldb, double beta, double* c, int ldc) {
  cblas_dgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, m, n, k,
              alpha, a, lda, b, ldb, beta, c, ldc);
}

void transpose(const float* a, float* c, int rows, int columns) { transposeRows(a, columns, c, rows, columns); }

}  // namespace platform::dsp
