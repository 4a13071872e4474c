/*
 * Holds the pure arithmetic behind the synthesis, with no state of its own. The frame estimate
 * fixes the length of the features, tokensIndex spreads the tokens over that length, and timeSteps
 * supplies the times between which the anchored Euler update moves the sample.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsSolver.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "Corvane/Shared/StringUtils.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsError.hpp"

namespace corvane::LuxTtsSolver {

namespace {

// 2^63: the first double past the signed 64-bit range.
constexpr double beyondInt64 = 9223372036854775808.0;

// Goes through the two ends of the line, noise at time 0 and clean at time 1. With x = 1, v = 2,
// tCur = 0.5 and tNext = 0.75, clean is 2, noise is 0 and the result 0.25 × 0 + 0.75 × 2 = 1.5.
template <typename T>
T anchoredStep(T x, T v, T tCur, T tNext, bool isLast) {
  const T clean = x + (T(1) - tCur) * v;
  if (isLast) return clean;
  const T noise = x - tCur * v;
  return (T(1) - tNext) * noise + tNext * clean;
}

}  // namespace

std::int64_t generatedFrames(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                             double speed) {
  if (promptFrames < 0 || promptTokenCount < 1 || textTokenCount < 0)
    throw std::invalid_argument("frame estimate of " + std::to_string(promptFrames) + " prompt frames over " +
                                std::to_string(promptTokenCount) + " prompt tokens and " +
                                std::to_string(textTokenCount) + " text tokens");
  // Written as a negation so that NaN is refused too.
  if (!(speed > 0)) throw std::invalid_argument("frame estimate at speed " + StringUtils::shortestDecimal(speed));
  // For 200 prompt frames over 50 prompt tokens, 40 text tokens and speed 1.5: 4 × 40 ÷ 1.5 =
  // 106.7, so 107 frames.
  const double estimate = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount) *
                                    static_cast<double>(textTokenCount) / speed);
  // Must precede the cast, which is undefined for a value out of range. Testing the sum also
  // covers the addition in featuresLength, and the negation catches infinity and NaN.
  if (!(estimate + static_cast<double>(promptFrames) < beyondInt64))
    throw LuxTtsError::inputTooLong(
        "features length " + StringUtils::shortestDecimal(estimate + static_cast<double>(promptFrames)) + " > " +
        std::to_string(LuxTtsConstants::maxFrames) + " frames (shorter text or shorter prompt required)");
  return static_cast<std::int64_t>(estimate);
}

std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount, std::int64_t textTokenCount,
                            double speed) {
  return promptFrames + generatedFrames(promptFrames, promptTokenCount, textTokenCount, speed);
}

std::vector<double> timeSteps(int numSteps, double tShift) {
  if (numSteps < 1) throw std::invalid_argument("numSteps must be at least 1 (got " + std::to_string(numSteps) + ")");
  if (!(tShift > 0) || !std::isfinite(tShift))
    throw std::invalid_argument("tShift must be a positive number (got " + StringUtils::shortestDecimal(tShift) + ")");
  std::vector<double> steps(static_cast<std::size_t>(numSteps) + 1);
  for (int j = 0; j <= numSteps; ++j) {
    const double u = static_cast<double>(j) / numSteps;
    // The denominator runs from 1 to tShift, so it stays positive. A shift of 0.5 over 4 steps
    // gives 0, 1/7, 1/3, 3/5 and 1.
    steps[static_cast<std::size_t>(j)] = tShift * u / ((tShift - 1) * u + 1);
  }
  return steps;
}

std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
  if (tokensCount < 1)
    throw std::invalid_argument("tokensCount must be at least 1 (got " + std::to_string(tokensCount) + ")");
  const std::int64_t perToken = featuresLength / tokensCount;
  if (perToken < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
  std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength));
  // With 3 tokens and 11 frames, each token gets 3 frames, so 9 are spoken; frames 9 and 10 get
  // index 3, one past the last token. Callers need a row for that index.
  const std::int64_t spoken = tokensCount * perToken;
  for (std::int64_t frame = 0; frame < featuresLength; ++frame)
    index[static_cast<std::size_t>(frame)] = frame < spoken ? frame / perToken : tokensCount;
  return index;
}

std::vector<double> anchorEulerUpdate(std::span<const double> x, std::span<const double> v, double tCur, double tNext,
                                      bool isLast) {
  if (x.size() != v.size())
    throw std::invalid_argument("x has " + std::to_string(x.size()) + " values and v " + std::to_string(v.size()));
  std::vector<double> result(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) result[i] = anchoredStep(x[i], v[i], tCur, tNext, isLast);
  return result;
}

void anchorEulerUpdateInPlace(std::span<float> x, std::span<const float> v, float tCur, float tNext, bool isLast) {
  if (x.size() != v.size())
    throw std::invalid_argument("x has " + std::to_string(x.size()) + " values and v " + std::to_string(v.size()));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = anchoredStep(x[i], v[i], tCur, tNext, isLast);
}

}  // namespace corvane::LuxTtsSolver
