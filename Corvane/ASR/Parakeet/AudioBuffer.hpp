#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"

namespace corvane {

// A write that does not fit the buffer's free room.
class AudioBufferOverflowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A bounded FIFO of samples with a record of the chunks taken from it. Calls are
// serialised. Offered for callers outside the library; the library itself
// streams through AudioStream.
class AudioBuffer {
 public:
  struct ChunkInfo {
    std::int64_t startSample;
    std::int64_t endSample;
    std::chrono::system_clock::time_point timestamp;
  };

  explicit AudioBuffer(std::int64_t capacity);

  // Throws AudioBufferOverflowError when the samples exceed the free room.
  void append(const std::vector<float>& samples);
  // Exactly `size` samples, oldest first, or nothing when fewer are available.
  std::optional<std::vector<float>> getChunk(std::int64_t size);
  // Up to `requestedSize` samples: fewer only with `allowPartial`, none when empty.
  std::optional<std::vector<float>> getChunkWithPartial(std::int64_t requestedSize, bool allowPartial);
  std::vector<float> peekAvailable();
  std::int64_t availableSamples();
  void clear();
  // Fill level, 0 to 1.
  float utilization();
  std::vector<ChunkInfo> processedChunks();

 private:
  std::vector<float> takeLocked(std::int64_t size);

  AppLogger logger_{"AudioBuffer"};
  std::mutex mutex_;
  std::vector<float> buffer_;
  std::int64_t capacity_;
  std::int64_t writePosition_ = 0;
  std::int64_t readPosition_ = 0;
  std::int64_t count_ = 0;
  std::int64_t consumed_ = 0;  // samples taken since creation, for the chunk record
  std::vector<ChunkInfo> processedChunks_;
};

}  // namespace corvane
