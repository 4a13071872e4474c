#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/audio/AudioPCMBuffer.hpp"

namespace corvane {

// One NaN or infinite sample spreads through a resampler's filter to hundreds of
// neighbours, so audio is made finite where it enters a conversion: NaN becomes
// silence and an infinity full scale of its sign, as the WAV writer writes them.
// Each returns how many samples it replaced.
std::size_t replaceNonFiniteSamples(float* samples, std::size_t count);
// Over the valid frames of a 32-bit float buffer; other sample types hold no NaN.
std::size_t replaceNonFiniteSamples(platform::audio::AudioPCMBuffer& buffer);
bool hasNonFiniteSamples(const platform::audio::AudioPCMBuffer& buffer);

// The first value of `values` that is NaN or infinite, for a loader's message: its index
// and what it is ("NaN" or "an infinity"). Nothing when every value is finite.
struct NonFiniteValue {
  std::size_t index;
  std::string_view kind;
};
std::optional<NonFiniteValue> firstNonFiniteValue(std::span<const float> values);

}  // namespace corvane
