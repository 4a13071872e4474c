/*
 * Finds and repairs NaN and infinite floats, in a plain run of samples or across an audio buffer.
 * The buffer versions walk its planes through one shared helper, applying the plain-run repair or
 * a finiteness test to each. No state is kept between calls.
 */
#include "Corvane/Shared/FiniteSamples.hpp"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// Each float plane of the buffer as a run of valid samples.
template <typename Visit>
void forEachPlane(const platform::audio::AudioPCMBuffer& buffer, Visit&& visit) {
  float* const* planes = buffer.floatChannelData();
  // Without float planes the visitor never runs, so callers report zero replaced or nothing found.
  if (planes == nullptr) return;
  // Stride counts too: 480 frames with a stride of 2 are 960 floats per plane.
  const std::size_t count = static_cast<std::size_t>(buffer.frameLength()) * buffer.stride();
  for (std::size_t p = 0; p < buffer.planeCount(); ++p) visit(planes[p], count);
}

}  // namespace

std::size_t replaceNonFiniteSamples(float* samples, std::size_t count) {
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const float x = samples[i];
    if (std::isfinite(x)) continue;
    // NaN is tested first because copysign would turn it into full scale; negative infinity
    // becomes -1.
    samples[i] = std::isnan(x) ? 0.0f : std::copysign(1.0f, x);
    ++replaced;
  }
  return replaced;
}

std::size_t replaceNonFiniteSamples(platform::audio::AudioPCMBuffer& buffer) {
  std::size_t replaced = 0;
  forEachPlane(buffer, [&](float* samples, std::size_t count) { replaced += replaceNonFiniteSamples(samples, count); });
  return replaced;
}

bool hasNonFiniteSamples(const platform::audio::AudioPCMBuffer& buffer) {
  bool found = false;
  forEachPlane(buffer, [&](const float* samples, std::size_t count) {
    // Once one plane has a hit, later planes are not scanned.
    found = found || std::any_of(samples, samples + count, [](float x) { return !std::isfinite(x); });
  });
  return found;
}

std::optional<NonFiniteValue> firstNonFiniteValue(std::span<const float> values) {
  const auto found = std::find_if_not(values.begin(), values.end(), [](float x) { return std::isfinite(x); });
  if (found == values.end()) return std::nullopt;
  return NonFiniteValue{static_cast<std::size_t>(found - values.begin()), std::isnan(*found) ? "NaN" : "an infinity"};
}

}  // namespace corvane
