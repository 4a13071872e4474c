#include "vesk-core/src/knowledge/EmbeddingCodes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vesk_core::knowledge {

namespace {

constexpr int kCodeLevels = 127;     // a vector's values become -127 … 127 times its scale
constexpr int kQueryLevels = 32767;  // a query's become -32767 … 32767 times its own
// Each of the 16 sums below adds width / 16 products of at most 127 * 32767: beyond this
// width they could overflow.
constexpr size_t kMaxWidth = 4096;
// The vector table sums `width` rounded squares in float: its squared distance lies
// within a relative (width + 2) * 2^-24 of the exact one (under 3e-5 at 384 values).
// The margin here is several times that, and an absolute one covers the rounding of
// the double arithmetic and of distances near zero.
constexpr double kRelativeMargin = 1e-4;
constexpr double kAbsoluteMargin = 1e-6;
// The relative error of a sum of a few double products, many times over.
constexpr double kCancellation = 1e-12;
constexpr double kLargestBounded = 1e30;

float read_float(const std::byte* at) {
  float value = 0.0f;
  std::memcpy(&value, at, sizeof value);
  return value;
}

struct Sums {
  int64_t dot = 0;      // codes times query levels
  int64_t squares = 0;  // codes squared
};

using Wide = int32_t __attribute__((vector_size(16 * sizeof(int32_t))));
using Bytes = int8_t __attribute__((vector_size(16)));
using Shorts = int16_t __attribute__((vector_size(16 * sizeof(int16_t))));

// Integer sums, so their order does not matter; built for each instruction set.
[[gnu::target_clones("avx512f", "avx2", "default")]] Sums code_sums(const int8_t* codes, const int16_t* levels,
                                                                    size_t width) {
  Wide dot = {}, squares = {};
  size_t d = 0;
  for (; d + 16 <= width; d += 16) {
    Bytes c;
    Shorts q;
    std::memcpy(&c, codes + d, sizeof c);
    std::memcpy(&q, levels + d, sizeof q);
    const Wide cw = __builtin_convertvector(c, Wide);
    dot += cw * __builtin_convertvector(q, Wide);
    squares += cw * cw;
  }
  Sums sums;
  for (size_t lane = 0; lane < 16; ++lane) {
    sums.dot += dot[lane];
    sums.squares += squares[lane];
  }
  for (; d < width; ++d) {
    sums.dot += int64_t{codes[d]} * levels[d];
    sums.squares += int64_t{codes[d]} * codes[d];
  }
  return sums;
}

}  // namespace

void encode_embedding(std::span<const float> vector, std::span<std::byte> code) {
  float largest = 0.0f;
  bool finite = true;
  for (const float value : vector) {
    finite = finite && std::isfinite(value);
    largest = std::max(largest, std::fabs(value));
  }
  const float scale = finite ? largest / kCodeLevels : std::numeric_limits<float>::quiet_NaN();
  auto* levels = reinterpret_cast<int8_t*>(code.data() + 2 * sizeof(float));
  double squared_error = 0.0;
  for (size_t d = 0; d < vector.size(); ++d) {
    const long level = scale > 0.0f ? std::lrint(vector[d] / scale) : 0;
    levels[d] = static_cast<int8_t>(std::clamp<long>(level, -kCodeLevels, kCodeLevels));
    // Exact in double: a float times a small integer.
    const double residual = static_cast<double>(vector[d]) - static_cast<double>(scale) * levels[d];
    squared_error += residual * residual;
  }
  // Rounded up, so that it stays a bound as a float.
  const float error =
      finite ? std::nextafter(static_cast<float>(std::sqrt(squared_error)), std::numeric_limits<float>::infinity())
             : std::numeric_limits<float>::infinity();
  std::memcpy(code.data(), &scale, sizeof scale);
  std::memcpy(code.data() + sizeof scale, &error, sizeof error);
}

CodeBounds::CodeBounds(std::span<const float> query) : levels_(query.size()) {
  double largest = 0.0;
  for (const float value : query) {
    if (!std::isfinite(value)) return;
    largest = std::max(largest, std::fabs(static_cast<double>(value)));
  }
  if (query.size() > kMaxWidth) return;
  scale_ = largest / kQueryLevels;
  double squared_error = 0.0;
  double squared = 0.0;
  for (size_t d = 0; d < query.size(); ++d) {
    const double level = scale_ > 0.0 ? std::nearbyint(query[d] / scale_) : 0.0;
    levels_[d] = static_cast<int16_t>(std::clamp(level, -double{kQueryLevels}, double{kQueryLevels}));
    const double stands_for = scale_ * levels_[d];
    squared_error += (query[d] - stands_for) * (query[d] - stands_for);
    squared += stands_for * stands_for;
  }
  error_ = std::sqrt(squared_error);
  squared_ = squared;
  usable_ = true;
}

bool CodeBounds::bounds(std::span<const std::byte> code, float& lower, float& upper) const {
  if (!usable_ || code.size() != embedding_code_size(levels_.size())) return false;
  const double scale = read_float(code.data());
  const double error = read_float(code.data() + sizeof(float));
  if (!std::isfinite(scale) || !std::isfinite(error)) return false;
  const Sums sums =
      code_sums(reinterpret_cast<const int8_t*>(code.data() + 2 * sizeof(float)), levels_.data(), levels_.size());
  // The squared distance between what the code and the query levels stand for, give or
  // take what the double arithmetic may lose to cancellation.
  const double code_squared = scale * scale * static_cast<double>(sums.squares);
  const double cross = 2.0 * scale_ * scale * static_cast<double>(sums.dot);
  const double between = squared_ + code_squared - cross;
  const double lost = kCancellation * (squared_ + code_squared + std::fabs(cross));
  if (!std::isfinite(between) || !std::isfinite(lost)) return false;
  // Around that distance both errors (the triangle inequality), widened by the margins.
  const double reach = error_ + error + kAbsoluteMargin;
  const double near = std::max(0.0, std::sqrt(std::max(0.0, between - lost)) - reach);
  const double far = std::sqrt(std::max(0.0, between + lost)) + reach;
  const double low = near * near * (1.0 - kRelativeMargin);
  const double high = far * far * (1.0 + kRelativeMargin);
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  lower = std::nextafter(static_cast<float>(low), 0.0f);
  // Near the top of the float range the table's own sum may overflow: no bound there.
  upper = high < kLargestBounded ? std::nextafter(static_cast<float>(high), kInfinity) : kInfinity;
  return true;
}

}  // namespace vesk_core::knowledge
