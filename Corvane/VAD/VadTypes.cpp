/*
 * Converts times in seconds to 64-bit sample counts, rounding for boundaries and truncating for
 * durations, behind one shared range check. At 16000 Hz, 0.0001 s is 1.6 samples: 2 as a position,
 * 1 as a duration.
 */
#include "Corvane/VAD/VadTypes.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace corvane {

namespace {

int64_t checkedSamples(double samples, double seconds) {
  // 2^63 is exactly representable; anything at or past it does not fit.
  constexpr double limit = 9223372036854775808.0;
  // Casting a double outside the int64_t range is undefined behaviour, so this check must come
  // first. -2^63 itself fits and passes.
  if (!std::isfinite(samples) || samples >= limit || samples < -limit)
    throw std::out_of_range("a time of " + std::to_string(seconds) + " s has no sample position");
  return static_cast<int64_t>(samples);
}

}  // namespace

int64_t VadSamples::position(double seconds, int sampleRate) {
  return checkedSamples(std::round(seconds * sampleRate), seconds);
}

int64_t VadSamples::duration(double seconds, int sampleRate) {
  return checkedSamples(std::trunc(seconds * sampleRate), seconds);
}

int64_t VadSegment::startSample(int sampleRate) const { return VadSamples::position(startTime, sampleRate); }

int64_t VadSegment::endSample(int sampleRate) const { return VadSamples::position(endTime, sampleRate); }

}  // namespace corvane
