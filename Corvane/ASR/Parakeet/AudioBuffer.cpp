/*
 * Keeps samples in a fixed ring: append writes at one position, the two chunk getters read from
 * the other through takeLocked, and count_ tells a full ring from an empty one. Each public method
 * holds the mutex for its whole body.
 */
#include "Corvane/ASR/Parakeet/AudioBuffer.hpp"

#include <algorithm>

namespace corvane {

// A negative capacity is treated as zero. Such a buffer refuses any non-empty append, and the
// modulo by capacity_ is then never reached.
AudioBuffer::AudioBuffer(std::int64_t capacity)
    : buffer_(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0))),
      capacity_(std::max<std::int64_t>(capacity, 0)) {}

void AudioBuffer::append(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  const auto n = static_cast<std::int64_t>(samples.size());
  // The check comes before any write, so a refused append leaves the buffer untouched. With
  // capacity 10 and 7 stored, 3 samples fit and 4 throw.
  if (n > capacity_ - count_) {
    logger_.warning("Audio buffer overflow: " + std::to_string(n) + " samples, " + std::to_string(capacity_ - count_) +
                    " free");
    throw AudioBufferOverflowError("Audio buffer overflow: " + std::to_string(n) + " samples do not fit");
  }
  for (float sample : samples) {
    buffer_[static_cast<std::size_t>(writePosition_)] = sample;
    writePosition_ = (writePosition_ + 1) % capacity_;
  }
  count_ += n;
}

// The caller must already hold mutex_, which is not recursive, and must ensure 0 < size <= count_.
// Taking 100 and then 50 samples records the ranges 0 to 100 and 100 to 150, end exclusive.
std::vector<float> AudioBuffer::takeLocked(std::int64_t size) {
  std::vector<float> out(static_cast<std::size_t>(size));
  for (auto& sample : out) {
    sample = buffer_[static_cast<std::size_t>(readPosition_)];
    readPosition_ = (readPosition_ + 1) % capacity_;
  }
  count_ -= size;
  processedChunks_.push_back({consumed_, consumed_ + size, std::chrono::system_clock::now()});
  consumed_ += size;
  return out;
}

std::optional<std::vector<float>> AudioBuffer::getChunk(std::int64_t size) {
  std::lock_guard lock(mutex_);
  if (size <= 0 || size > count_) return std::nullopt;
  return takeLocked(size);
}

std::optional<std::vector<float>> AudioBuffer::getChunkWithPartial(std::int64_t requestedSize, bool allowPartial) {
  std::lock_guard lock(mutex_);
  if (requestedSize <= 0 || count_ == 0) return std::nullopt;
  if (requestedSize > count_ && !allowPartial) return std::nullopt;
  return takeLocked(std::min(requestedSize, count_));
}

std::vector<float> AudioBuffer::peekAvailable() {
  std::lock_guard lock(mutex_);
  std::vector<float> out(static_cast<std::size_t>(count_));
  for (std::int64_t i = 0; i < count_; ++i) {
    out[static_cast<std::size_t>(i)] = buffer_[static_cast<std::size_t>((readPosition_ + i) % capacity_)];
  }
  return out;
}

std::int64_t AudioBuffer::availableSamples() {
  std::lock_guard lock(mutex_);
  return count_;
}

void AudioBuffer::clear() {
  std::lock_guard lock(mutex_);
  // consumed_ is left running, so chunks taken after a clear continue the earlier numbering;
  // discarded samples are not counted in it.
  writePosition_ = readPosition_ = count_ = 0;
  processedChunks_.clear();
}

float AudioBuffer::utilization() {
  std::lock_guard lock(mutex_);
  return capacity_ == 0 ? 0.0f : static_cast<float>(count_) / static_cast<float>(capacity_);
}

std::vector<AudioBuffer::ChunkInfo> AudioBuffer::processedChunks() {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

}  // namespace corvane
