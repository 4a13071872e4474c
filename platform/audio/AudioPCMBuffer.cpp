/*
 * Allocates one block of bytes per buffer and carves it into aligned planes, with typed pointers
 * for the buffer's own sample type. The plane pointers refer into that block, whose size is fixed
 * at construction.
 */
#include "platform/audio/AudioPCMBuffer.hpp"

#include <algorithm>
#include <new>

namespace platform::audio {

std::unique_ptr<AudioPCMBuffer> AudioPCMBuffer::create(const AudioFormat& format, AudioFrameCount frameCapacity) {
  if (!format.isValid()) return nullptr;
  try {
    return std::unique_ptr<AudioPCMBuffer>(new AudioPCMBuffer(format, frameCapacity));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat& format, AudioFrameCount frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
  const std::size_t planes = format.interleaved ? 1 : format.channelCount;
  // Uses `format_` and `frameCapacity_`, which the initialiser list has already set.
  const std::size_t planeBytes = planeByteCapacity();
  // Planes start 16-byte aligned so vector code may load them directly.
  const std::size_t paddedPlane = (planeBytes + 15) / 16 * 16;
  // The 16 spare bytes leave room to shift the base by up to 15.
  storage_.resize(paddedPlane * planes + 16);
  std::byte* base = storage_.data();
  const auto misalignment = reinterpret_cast<std::uintptr_t>(base) % 16;
  if (misalignment != 0) base += 16 - misalignment;
  for (std::size_t p = 0; p < planes; ++p) {
    std::byte* plane = base + p * paddedPlane;
    planes_.push_back(plane);
    switch (format.commonFormat) {
      case CommonFormat::float32:
        floatPlanes_.push_back(reinterpret_cast<float*>(plane));
        break;
      case CommonFormat::int16:
        int16Planes_.push_back(reinterpret_cast<std::int16_t*>(plane));
        break;
      case CommonFormat::int32:
        int32Planes_.push_back(reinterpret_cast<std::int32_t*>(plane));
        break;
      case CommonFormat::float64:
        // float64 has no typed view; readers go through `planeBytes`.
        break;
    }
  }
}

void AudioPCMBuffer::setFrameLength(AudioFrameCount frames) { frameLength_ = std::min(frames, frameCapacity_); }

std::size_t AudioPCMBuffer::planeByteCapacity() const {
  return std::size_t{frameCapacity_} * stride() * bytesPerSample(format_.commonFormat);
}

// A valid format has at least one plane, so an empty list means that the buffer holds another
// sample type.
float* const* AudioPCMBuffer::floatChannelData() const { return floatPlanes_.empty() ? nullptr : floatPlanes_.data(); }

std::int16_t* const* AudioPCMBuffer::int16ChannelData() const {
  return int16Planes_.empty() ? nullptr : int16Planes_.data();
}

std::int32_t* const* AudioPCMBuffer::int32ChannelData() const {
  return int32Planes_.empty() ? nullptr : int32Planes_.data();
}

}  // namespace platform::audio
