#pragma once
#include <cstdint>
#include <string>

namespace platform::audio {

// Frame counts and positions of buffers and converters are 32-bit, as the
// converters and devices this layer stands in for count them.
using AudioFrameCount = std::uint32_t;

enum class CommonFormat { float32, float64, int16, int32 };

std::size_t bytesPerSample(CommonFormat format);

// A PCM format: rate, channels, sample type and layout. Non-interleaved buffers
// keep one plane per channel; interleaved ones keep frames of all channels.
struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  CommonFormat commonFormat = CommonFormat::float32;
  bool interleaved = false;

  // 32-bit float, non-interleaved: the processing format of files and the
  // speech library's working format.
  static AudioFormat standard(double sampleRate, std::uint32_t channelCount) {
    return {sampleRate, channelCount, CommonFormat::float32, false};
  }

  // A format this layer can hold: a positive, finite rate and 1 to 64 channels.
  bool isValid() const;

  // "<rate> Hz, <channels> ch, <type>, <layout>", for messages.
  std::string description() const;

  bool operator==(const AudioFormat&) const = default;
};

}  // namespace platform::audio
