#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/AudioFormat.hpp"

namespace platform::audio {

// A block of PCM audio in one format, allocated at a fixed frame capacity.
// `frameLength` says how many frames are valid. Non-interleaved formats keep one
// plane per channel; interleaved ones one plane with `stride()` samples per frame.
class AudioPCMBuffer {
 public:
  // Nothing when the format is invalid or the memory cannot be had.
  static std::unique_ptr<AudioPCMBuffer> create(const AudioFormat& format, AudioFrameCount frameCapacity);

  const AudioFormat& format() const { return format_; }
  AudioFrameCount frameCapacity() const { return frameCapacity_; }
  AudioFrameCount frameLength() const { return frameLength_; }
  // Clamped to the capacity.
  void setFrameLength(AudioFrameCount frames);

  // Samples between consecutive frames of one channel plane.
  std::size_t stride() const { return format_.interleaved ? format_.channelCount : 1; }
  // The number of planes: the channel count, or 1 when interleaved.
  std::size_t planeCount() const { return planes_.size(); }

  // Plane pointers for the buffer's own sample type; nullptr for another type.
  float* const* floatChannelData() const;
  std::int16_t* const* int16ChannelData() const;
  std::int32_t* const* int32ChannelData() const;

  // Raw bytes of plane `index`: capacity × stride × bytes per sample.
  std::byte* planeBytes(std::size_t index) const { return planes_[index]; }
  std::size_t planeByteCapacity() const;

 private:
  AudioPCMBuffer(const AudioFormat& format, AudioFrameCount frameCapacity);

  AudioFormat format_;
  AudioFrameCount frameCapacity_;
  AudioFrameCount frameLength_ = 0;
  std::vector<std::byte> storage_;
  std::vector<std::byte*> planes_;
  // Typed views of `planes_`, filled only for the buffer's own sample type.
  std::vector<float*> floatPlanes_;
  std::vector<std::int16_t*> int16Planes_;
  std::vector<std::int32_t*> int32Planes_;
};

}  // namespace platform::audio
