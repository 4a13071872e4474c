#pragma once
// Vector arithmetic over dense buffers of `count` elements, the operations the speech
// code runs per frame and per chunk. Each names the classic vector-library routine it
// stands for. Output buffers may be the same as an input buffer.
#include <cstddef>
#include <utility>

namespace platform::dsp {

void copy(const float* source, float* destination, std::size_t count);  // vDSP_mmov (one row)
// BLAS scopy: `count` elements taken `sourceStride` apart, stored `destinationStride` apart.
void stridedCopy(const float* source, std::ptrdiff_t sourceStride, float* destination, std::ptrdiff_t destinationStride,
                 std::size_t count);
// vDSP_ctoz: `count` interleaved complex values (re, im, re, im, ...) into split arrays.
// Real samples read this way give the even samples in `realp` and the odd in `imagp`, the
// packing the real FFT takes.
void interleavedToSplit(const float* interleaved, float* realp, float* imagp, std::size_t count);
void clear(float* destination, std::size_t count);                           // vDSP_vclr
void fill(float value, float* destination, std::size_t count);               // vDSP_vfill
void add(const float* a, const float* b, float* result, std::size_t count);  // vDSP_vadd
void subtract(const float* a, const float* b, float* result,
              std::size_t count);  // a − b (vDSP_vsub with swapped operands)
void multiply(const float* a, const float* b, float* result, std::size_t count);  // vDSP_vmul
void scale(const float* a, float scalar, float* result, std::size_t count);       // vDSP_vsmul
void addScalar(const float* a, float scalar, float* result, std::size_t count);   // vDSP_vsadd
// result = a · scalar + b (vDSP_vsma).
void multiplyAdd(const float* a, float scalar, const float* b, float* result, std::size_t count);
void square(const float* a, float* result, std::size_t count);        // vDSP_vsq
float dotProduct(const float* a, const float* b, std::size_t count);  // vDSP_dotpr
float sum(const float* a, std::size_t count);                         // vDSP_sve
float sumOfSquares(const float* a, std::size_t count);                // vDSP_svesq
float mean(const float* a, std::size_t count);                        // vDSP_meanv (0 for no elements)
float rootMeanSquare(const float* a, std::size_t count);              // vDSP_rmsqv (0 for no elements)
// vDSP_maxvi: the largest value and the index of its first occurrence. A NaN never wins:
// an element replaces the running maximum only when it is strictly greater. With no
// elements, or only NaN, the result is (−infinity, 0).
std::pair<float, std::size_t> maximumWithIndex(const float* a, std::size_t count);
void exp(const float* a, float* result, std::size_t count);  // vvexpf
void log(const float* a, float* result, std::size_t count);  // vvlogf (natural logarithm)

// Double precision, for the clustering code.
void add(const double* a, const double* b, double* result, std::size_t count);       // vDSP_vaddD
void multiply(const double* a, const double* b, double* result, std::size_t count);  // vDSP_vmulD
void scale(const double* a, double scalar, double* result, std::size_t count);       // vDSP_vsmulD
double dotProduct(const double* a, const double* b, std::size_t count);              // vDSP_dotprD
double sum(const double* a, std::size_t count);                                      // vDSP_sveD

}  // namespace platform::dsp
