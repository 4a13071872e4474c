#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace platform::ml {
class MLMultiArray;
}

// The array arithmetic between the StyleTTS2 stage models, on flat row-major lists of
// 32-bit floats. The size rules below are the synthesizer's to meet (it checks every size
// it reads from a model before calling); a list of the wrong size throws
// std::invalid_argument rather than reading past its end.
namespace corvane::StyleTTS2GlueOps {

// Duration logits [1, T, C] → T frame counts: per token the sum of the logistic function
// over C (in single precision, in order), rounded half away from zero, at least 1. Only
// index 0 of the first axis is read. Throws StyleTTS2Error.invalidTensorShape
// ("duration_logits", "[1, T, C]") for any other rank.
std::vector<int> roundDurations(const platform::ml::MLMultiArray& logits);

struct Alignment {
  std::vector<float> matrix;  // durations.size() × totalFrames, one 1.0 per frame column
  int totalFrames = 0;
};
// Token i owns the frames after those of the tokens before it. Durations are not negative.
Alignment buildAlignmentMatrix(std::span<const int> durations);

// features (channels × realN) · alignment (realN × totalFrames), one BLAS product.
std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                 std::span<const float> alignment, int totalFrames);

// rows × cols → cols × rows.
std::vector<float> transposeLast2D(std::span<const float> input, int rows, int cols);

// Every row of `frames` values one frame later: the first value repeated, the last dropped.
std::vector<float> hifiganShift(std::span<const float> input, int channels, int frames);

struct BlendedStyle {
  std::vector<float> ref128;  // acoustic: alpha · predicted + (1 − alpha) · reference, first half
  std::vector<float> s128;    // prosodic: beta · predicted + (1 − beta) · reference, second half
};
// Both styles hold 256 values.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);

}  // namespace corvane::StyleTTS2GlueOps
