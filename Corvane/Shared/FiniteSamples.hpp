#pragma once
#include <cstddef>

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

}  // namespace corvane
