/*
 * Finds the highest-scoring vocabulary index for each requested frame. Contiguous 32-bit rows are
 * scanned in place, contiguous 16-bit rows are converted in bulk, and anything else is gathered
 * value by value before the same search.
 */
#include "Corvane/ASR/Shared/LogitsArgmax.hpp"

#include <cmath>
#include <stdexcept>

#include "platform/dsp/Float16.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane::LogitsArgmax {

using platform::ml::MLMultiArrayDataType;

std::vector<int> argmaxPerFrame(const platform::ml::MLMultiArray& logits, int frames) {
  // Returns before the shape is looked at, so a count of zero or less never throws, whatever the
  // array's rank.
  if (frames <= 0) return {};
  if (logits.shape().size() != 3) throw std::invalid_argument("Logits must have the shape [batch, frames, vocabulary]");
  if (frames > logits.shape()[1]) {
    throw std::invalid_argument("Asked for " + std::to_string(frames) + " frames of logits that hold " +
                                std::to_string(logits.shape()[1]));
  }
  const auto vocabulary = static_cast<std::size_t>(logits.shape()[2]);
  const std::int64_t frameStride = logits.strides()[1];
  const std::int64_t tokenStride = logits.strides()[2];
  std::vector<int> tokens;
  tokens.reserve(static_cast<std::size_t>(frames));
  std::vector<float> row(vocabulary);
  for (int frame = 0; frame < frames; ++frame) {
    // Batch entry 0 adds no offset. The stride, not the vocabulary size, separates frames, so
    // padded rows work: with stride 1024, frame 2 starts at 2048.
    const std::int64_t start = frame * frameStride;
    const float* values = row.data();
    // The search expects adjacent values, hence the stride test.
    if (logits.dataType() == MLMultiArrayDataType::float32 && tokenStride == 1) {
      values = logits.data<float>() + start;
    } else if (logits.dataType() == MLMultiArrayDataType::float16 && tokenStride == 1) {
      platform::dsp::convertFloat16ToFloat32(logits.data<platform::dsp::Float16>() + start, row.data(), vocabulary);
    } else {
      // Other element types and layouts: element by element, as the array stores them.
      for (std::size_t v = 0; v < vocabulary; ++v) {
        row[v] = static_cast<float>(logits.value({0, frame, static_cast<std::int64_t>(v)}));
      }
    }
    tokens.push_back(static_cast<int>(platform::dsp::maximumWithIndex(values, vocabulary).second));
  }
  return tokens;
}

}  // namespace corvane::LogitsArgmax
