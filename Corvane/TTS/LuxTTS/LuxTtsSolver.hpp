#pragma once
#include <cstdint>
#include <span>
#include <vector>

// The arithmetic of the LuxTTS flow: how many frames to generate, the shifted time
// schedule, which token each frame speaks and the anchored Euler step (the starting
// noise is `SeededGaussianNoise`). Preconditions the synthesizer always meets are refused with
// std::invalid_argument for other callers.
namespace corvane::LuxTtsSolver {

// ⌈P ÷ promptTokenCount × textTokenCount ÷ speed⌉ in 64-bit floating point, in that order:
// the frames generated for the text at the prompt's frames per token. Throws
// LuxTtsError.inputTooLong (the features-length message) when the estimate is not finite
// or does not fit a 64-bit integer; std::invalid_argument for negative frame or token
// counts, no prompt tokens, or a speed that is not above 0.
std::int64_t generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                             double speed);
// P + `generatedFrames`.
std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed);

// n + 1 times from 0 to 1: t = s·u ÷ ((s − 1)·u + 1) for u = j ÷ n. Throws
// std::invalid_argument for n < 1 or a shift that is not a positive finite number.
std::vector<double> timeSteps(int numSteps, double tShift);

// Frame f → the token it speaks: F ÷ T frames per token in order, the remainder at the end
// to the pad slot T. Throws LuxTtsError.degenerateDuration when F < T;
// std::invalid_argument for T < 1.
std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

// Per element: x1 = x + (1 − tCur)·v, the predicted clean sample, on the last step;
// otherwise the point at tNext on the line through x0 = x − tCur·v and x1. Throws
// std::invalid_argument when x and v differ in length.
std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast);
// The same step in 32-bit floats, in place over x.
void anchorEulerUpdateInPlace(std::span<float> x, std::span<const float> v, float tCur, float tNext, bool isLast);

}  // namespace corvane::LuxTtsSolver
