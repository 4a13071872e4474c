/*
 * Implements copies, elementwise arithmetic and reductions over raw float and double buffers.
 * Operations offered in both precisions forward to shared templates in the unnamed namespace,
 * while those offered only for float loop directly. The float reductions build on one another:
 * mean divides sum, and rootMeanSquare goes through sumOfSquares to the dot product of a buffer
 * with itself. No state is kept and no length is checked, so callers must pass buffers that hold
 * the elements asked for.
 */
#include "platform/dsp/VectorOps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Plain loops: the compiler vectorises them at -O2 and up. The reductions keep a strict
// left-to-right order so that results do not change with the build.
namespace platform::dsp {

namespace {

template <typename T>
void addElements(const T* a, const T* b, T* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = a[i] + b[i];
}

template <typename T>
void multiplyElements(const T* a, const T* b, T* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = a[i] * b[i];
}

template <typename T>
void scaleElements(const T* a, T scalar, T* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = a[i] * scalar;
}

// The running total has the element type, so float products are also summed in single precision
// and rounding error grows with the count. An empty input gives 0.
template <typename T>
T dot(const T* a, const T* b, std::size_t count) {
  T total = 0;
  for (std::size_t i = 0; i < count; ++i) total += a[i] * b[i];
  return total;
}

template <typename T>
T total(const T* a, std::size_t count) {
  T sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += a[i];
  return sum;
}

}  // namespace

void copy(const float* source, float* destination, std::size_t count) {
  // memmove allows the two ranges to overlap partly. The count test keeps it from being called
  // with the null pointers that empty buffers may have.
  if (count > 0 && source != destination) std::memmove(destination, source, count * sizeof(float));
}

void stridedCopy(const float* source, std::ptrdiff_t sourceStride, float* destination, std::ptrdiff_t destinationStride,
                 std::size_t count) {
  // Contiguous data goes through copy, which tolerates partial overlap; the loop below does not.
  if (sourceStride == 1 && destinationStride == 1) {
    copy(source, destination, count);
    return;
  }
  // The index is made signed before the multiplication so that a negative stride walks backwards
  // from the pointer given. With strides 1 and 2 and a count of 3, source elements 0, 1, 2 land at
  // 0, 2, 4.
  for (std::size_t i = 0; i < count; ++i) {
    destination[static_cast<std::ptrdiff_t>(i) * destinationStride] =
        source[static_cast<std::ptrdiff_t>(i) * sourceStride];
  }
}

// The count is in pairs, so the input must hold twice that many floats.
void interleavedToSplit(const float* interleaved, float* realp, float* imagp, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    realp[i] = interleaved[2 * i];
    imagp[i] = interleaved[2 * i + 1];
  }
}

void clear(float* destination, std::size_t count) { std::fill_n(destination, count, 0.0f); }

void fill(float value, float* destination, std::size_t count) { std::fill_n(destination, count, value); }

void add(const float* a, const float* b, float* result, std::size_t count) { addElements(a, b, result, count); }

void subtract(const float* a, const float* b, float* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = a[i] - b[i];
}

void multiply(const float* a, const float* b, float* result, std::size_t count) {
  multiplyElements(a, b, result, count);
}

void scale(const float* a, float scalar, float* result, std::size_t count) { scaleElements(a, scalar, result, count); }

void addScalar(const float* a, float scalar, float* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = a[i] + scalar;
}

void multiplyAdd(const float* a, float scalar, const float* b, float* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = a[i] * scalar + b[i];
}

void square(const float* a, float* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = a[i] * a[i];
}

float dotProduct(const float* a, const float* b, std::size_t count) { return dot(a, b, count); }

float sum(const float* a, std::size_t count) { return total(a, count); }

float sumOfSquares(const float* a, std::size_t count) { return dotProduct(a, a, count); }

// The test for zero avoids 0/0, which would return NaN.
float mean(const float* a, std::size_t count) { return count == 0 ? 0.0f : sum(a, count) / static_cast<float>(count); }

float rootMeanSquare(const float* a, std::size_t count) {
  return count == 0 ? 0.0f : std::sqrt(sumOfSquares(a, count) / static_cast<float>(count));
}

// Starting from −infinity lets the first ordinary number win. In {1, 5, 5, 2} the 5 at index 1
// replaces the 1, and the second 5 is not greater, so the index stays 1. A buffer of only
// −infinity also reports index 0.
std::pair<float, std::size_t> maximumWithIndex(const float* a, std::size_t count) {
  float best = -std::numeric_limits<float>::infinity();
  std::size_t index = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (a[i] > best) {
      best = a[i];
      index = i;
    }
  }
  return {best, index};
}

void exp(const float* a, float* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = std::exp(a[i]);
}

void log(const float* a, float* result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) result[i] = std::log(a[i]);
}

void add(const double* a, const double* b, double* result, std::size_t count) { addElements(a, b, result, count); }

void multiply(const double* a, const double* b, double* result, std::size_t count) {
  multiplyElements(a, b, result, count);
}

void scale(const double* a, double scalar, double* result, std::size_t count) {
  scaleElements(a, scalar, result, count);
}

double dotProduct(const double* a, const double* b, std::size_t count) { return dot(a, b, count); }

double sum(const double* a, std::size_t count) { return total(a, count); }

}  // namespace platform::dsp
