/*
 * Does the arithmetic that links one model's output to the next one's input. Durations rounded
 * from logits become a 0/1 alignment matrix, and multiplying features by it stretches them from
 * one column per token to one per frame. Separate helpers transpose, delay by a frame and mix two
 * style vectors. The functions share no state and return new arrays, and those taking flat lists
 * with stated dimensions check the lengths before reading.
 */
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Corvane/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/dsp/MatrixMultiply.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace corvane::StyleTTS2GlueOps {

namespace {

// Callers widen to 64 bits before multiplying, so a large product of two int dimensions does not
// overflow. A negative product is refused before the cast, which would turn it into a huge count.
void requireCount(std::size_t count, std::int64_t expected, const char* operation) {
  if (expected < 0 || count != static_cast<std::size_t>(expected))
    throw std::invalid_argument(std::string(operation) + ": expected " + std::to_string(expected) + " values, got " +
                                std::to_string(count));
}

}  // namespace

std::vector<int> roundDurations(const platform::ml::MLMultiArray& logits) {
  const std::vector<std::int64_t>& shape = logits.shape();
  if (shape.size() != 3)
    throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", StringUtils::shapeDescription(shape));
  const std::int64_t tokens = shape[1], classes = shape[2];
  std::vector<int> durations(static_cast<std::size_t>(std::max<std::int64_t>(tokens, 0)));
  for (std::int64_t t = 0; t < tokens; ++t) {
    float sum = 0.0f;
    for (std::int64_t c = 0; c < classes; ++c) {
      const auto x = static_cast<float>(logits.value({0, t, c}));
      sum += 1.0f / (1.0f + std::exp(-x));
    }
    // Three logits of 0 add 0.5 each, and the sum 1.5 rounds to 2 frames. Three of -10 sum to
    // almost 0, and the lower limit still gives that token one frame.
    durations[static_cast<std::size_t>(t)] = std::max(1, static_cast<int>(std::lround(sum)));
  }
  return durations;
}

// Durations {2, 1, 3} give 6 frames and a 3 × 6 matrix: row 0 has ones in columns 0 and 1, row 1
// in column 2, row 2 in columns 3 to 5. A negative duration would become a huge fill length in the
// cast below, so callers must rule it out.
Alignment buildAlignmentMatrix(std::span<const int> durations) {
  Alignment alignment;
  for (int duration : durations) alignment.totalFrames += duration;
  const auto frames = static_cast<std::size_t>(alignment.totalFrames);
  alignment.matrix.assign(durations.size() * frames, 0.0f);
  std::size_t start = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    const auto duration = static_cast<std::size_t>(durations[i]);
    std::fill_n(alignment.matrix.begin() + static_cast<std::ptrdiff_t>(i * frames + start), duration, 1.0f);
    start += duration;
  }
  return alignment;
}

// As each alignment column holds a single one, the product copies a token's feature column into
// every frame it owns. One channel {5, 7} with durations {2, 1} becomes {5, 5, 7}.
std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                 std::span<const float> alignment, int totalFrames) {
  requireCount(features.size(), static_cast<std::int64_t>(channels) * realN, "matmulAligned features");
  requireCount(alignment.size(), static_cast<std::int64_t>(realN) * totalFrames, "matmulAligned alignment");
  std::vector<float> product(static_cast<std::size_t>(channels) * static_cast<std::size_t>(totalFrames), 0.0f);
  // With no tokens each output value is a sum over nothing, so the zero-filled array is already
  // the answer and BLAS is not called with a zero dimension.
  if (product.empty() || realN == 0) return product;
  platform::dsp::sgemm(features.data(), alignment.data(), product.data(), channels, totalFrames, realN);
  return product;
}

// A 2 × 3 input {1, 2, 3, 4, 5, 6} comes back as {1, 4, 2, 5, 3, 6}.
std::vector<float> transposeLast2D(std::span<const float> input, int rows, int cols) {
  requireCount(input.size(), static_cast<std::int64_t>(rows) * cols, "transposeLast2D");
  std::vector<float> output(input.size());
  if (!output.empty()) platform::dsp::transpose(input.data(), output.data(), rows, cols);
  return output;
}

std::vector<float> hifiganShift(std::span<const float> input, int channels, int frames) {
  requireCount(input.size(), static_cast<std::int64_t>(channels) * frames, "hifiganShift");
  std::vector<float> output(input.size());
  const auto width = static_cast<std::size_t>(frames);
  // The width test protects the width - 1 below, which would wrap around for zero frames. A row
  // {1, 2, 3, 4} becomes {1, 1, 2, 3}, and a row of one value is unchanged.
  for (std::size_t row = 0; row < static_cast<std::size_t>(channels) && width > 0; ++row) {
    const float* source = input.data() + row * width;
    float* target = output.data() + row * width;
    target[0] = source[0];
    std::copy(source, source + width - 1, target + 1);
  }
  return output;
}

BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta) {
  requireCount(sPred256.size(), StyleTTS2Constants::styleDim, "blendStyle predicted style");
  requireCount(refS256.size(), StyleTTS2Constants::styleDim, "blendStyle reference style");
  constexpr auto half = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
  BlendedStyle blended{std::vector<float>(half), std::vector<float>(half)};
  for (std::size_t i = 0; i < half; ++i) {
    // A weight of 1 keeps only the prediction and 0 only the reference. With alpha 0.3, a
    // predicted 1 and a reference 2 give 0.3 + 1.4 = 1.7.
    const float acousticPredicted = alpha * sPred256[i], acousticReference = (1.0f - alpha) * refS256[i];
    const float prosodicPredicted = beta * sPred256[half + i], prosodicReference = (1.0f - beta) * refS256[half + i];
    blended.ref128[i] = acousticPredicted + acousticReference;
    blended.s128[i] = prosodicPredicted + prosodicReference;
  }
  return blended;
}

}  // namespace corvane::StyleTTS2GlueOps
