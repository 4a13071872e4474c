#pragma once
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <vector>

#include "platform/audio/AudioFile.hpp"

namespace corvane::testing {

// Channel c of frame i, as the tests' files hold it.
using SignalFunction = std::function<float(std::uint32_t channel, std::size_t frame)>;

inline float tone(double hz, double rate, std::size_t frame, float amplitude = 0.5f) {
  return amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(frame) / rate));
}

// Writes an audio file with libsndfile, block by block.
inline void writeAudioFile(const std::filesystem::path& path, const platform::audio::AudioFileSettings& settings,
                           std::size_t frames, const SignalFunction& signal) {
  using namespace platform::audio;
  AudioFile file = AudioFile::createForWriting(path, settings);
  constexpr AudioFrameCount block = 65536;
  auto buffer = AudioPCMBuffer::create(AudioFormat::standard(settings.sampleRate, settings.channelCount), block);
  for (std::size_t start = 0; start < frames; start += block) {
    const auto n = static_cast<AudioFrameCount>(std::min<std::size_t>(block, frames - start));
    for (std::uint32_t c = 0; c < settings.channelCount; ++c) {
      for (AudioFrameCount i = 0; i < n; ++i) buffer->floatChannelData()[c][i] = signal(c, start + i);
    }
    buffer->setFrameLength(n);
    file.write(*buffer);
  }
  file.close();
}

// The largest difference from a 0.5-amplitude tone at `rate`, skipping the edges
// where a resampler's filter has no neighbours.
inline double toneError(const std::vector<float>& samples, double hz, double rate, std::size_t edge = 200) {
  double worst = 0;
  for (std::size_t i = edge; i + edge < samples.size(); ++i) {
    worst = std::max(worst, static_cast<double>(std::abs(samples[i] - tone(hz, rate, i))));
  }
  return worst;
}

}  // namespace corvane::testing
