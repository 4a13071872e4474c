#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

namespace platform::audio {

// Audio as capture delivers it: a run of frames with an optional format
// description, bytes laid out as the format says (one interleaved plane, or one
// plane per channel, each `numSamples` frames long, one after another).
class SampleBuffer {
 public:
  // Status codes of `copyPCMData`.
  static constexpr std::int32_t statusOK = 0;
  static constexpr std::int32_t statusFormatMissing = -12731;
  static constexpr std::int32_t statusFormatMismatch = -12735;
  static constexpr std::int32_t statusOutOfRange = -12737;

  SampleBuffer(std::optional<AudioFormat> format, std::int64_t numSamples, std::vector<std::byte> data);
  // A copy of the buffer's valid frames, in its format.
  static SampleBuffer fromPCMBuffer(const AudioPCMBuffer& buffer);

  const std::optional<AudioFormat>& formatDescription() const { return format_; }
  std::int64_t numSamples() const { return numSamples_; }

  // Copies `frameCount` frames from `frameOffset` into `into` (same format, room
  // for them) from its frame 0 and sets its frame length. Returns a status.
  std::int32_t copyPCMData(std::int64_t frameOffset, std::int64_t frameCount, AudioPCMBuffer& into) const;

 private:
  std::optional<AudioFormat> format_;
  std::int64_t numSamples_;
  std::vector<std::byte> data_;
};

}  // namespace platform::audio
