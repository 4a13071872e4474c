#include "platform/dsp/MatrixMultiply.hpp"

#include <cblas.h>

namespace platform::dsp {

void sgemm(const float* a, const float* b, float* c, int m, int n, int k) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a, k, b, n, 0.0f, c, n);
}

}  // namespace platform::dsp
