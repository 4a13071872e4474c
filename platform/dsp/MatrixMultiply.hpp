#pragma once

namespace platform::dsp {

// C (m×n) = A (m×k) · B (k×n), all row-major and densely packed, in single precision.
void sgemm(const float* a, const float* b, float* c, int m, int n, int k);

}  // namespace platform::dsp
