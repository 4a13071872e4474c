/*
 * Copies PCM frames between packed byte storage and `AudioPCMBuffer`. Planes here follow one
 * another without padding, so both directions copy plane by plane.
 */
#include "platform/audio/SampleBuffer.hpp"

#include <cstring>

namespace platform::audio {

// A negative count becomes 0; the size of `data` is only checked when `copyPCMData` reads it.
SampleBuffer::SampleBuffer(std::optional<AudioFormat> format, std::int64_t numSamples, std::vector<std::byte> data)
    : format_(format), numSamples_(numSamples < 0 ? 0 : numSamples), data_(std::move(data)) {}

SampleBuffer SampleBuffer::fromPCMBuffer(const AudioPCMBuffer& buffer) {
  const std::size_t frameBytes = buffer.stride() * bytesPerSample(buffer.format().commonFormat);
  // Counts valid frames only, so the capacity's unused tail and the alignment padding are left
  // behind.
  const std::size_t planeBytes = std::size_t{buffer.frameLength()} * frameBytes;
  std::vector<std::byte> data(planeBytes * buffer.planeCount());
  for (std::size_t p = 0; p < buffer.planeCount(); ++p) {
    if (planeBytes > 0) std::memcpy(data.data() + p * planeBytes, buffer.planeBytes(p), planeBytes);
  }
  return SampleBuffer(buffer.format(), buffer.frameLength(), std::move(data));
}

std::int32_t SampleBuffer::copyPCMData(std::int64_t frameOffset, std::int64_t frameCount, AudioPCMBuffer& into) const {
  if (!format_) return statusFormatMissing;
  if (into.format() != *format_) return statusFormatMismatch;
  if (frameOffset < 0 || frameCount < 0 || frameOffset + frameCount > numSamples_ ||
      frameCount > into.frameCapacity()) {
    return statusOutOfRange;
  }
  const std::size_t frameBytes = into.stride() * bytesPerSample(format_->commonFormat);
  // Planes are spaced by the whole run, not by the frames asked for.
  const std::size_t planeBytes = static_cast<std::size_t>(numSamples_) * frameBytes;
  if (data_.size() < planeBytes * into.planeCount()) return statusOutOfRange;
  for (std::size_t p = 0; p < into.planeCount(); ++p) {
    // Planar float32 with 100 samples: frame 10 of plane 1 starts at byte 1 * 400 + 10 * 4 = 440.
    const std::byte* from = data_.data() + p * planeBytes + static_cast<std::size_t>(frameOffset) * frameBytes;
    if (frameCount > 0) std::memcpy(into.planeBytes(p), from, static_cast<std::size_t>(frameCount) * frameBytes);
  }
  into.setFrameLength(static_cast<AudioFrameCount>(frameCount));
  return statusOK;
}

}  // namespace platform::audio
