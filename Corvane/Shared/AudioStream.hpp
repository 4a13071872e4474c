#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/Shared/FamilyError.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"

namespace corvane {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

// The two capture sources; streaming recognizers key their streams by it.
enum class AudioSource { microphone, system };
// The case name: "microphone" or "system".
std::string_view toString(AudioSource source);

enum class AudioStreamErrorKind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

// One fixed sentence per case.
std::string describe(AudioStreamErrorKind kind, const std::string& message);

class AudioStreamError : public FamilyError<AudioStreamErrorKind> {
 public:
  explicit AudioStreamError(Kind kind) : FamilyError(kind) {}
};

// Priority of the tasks that run an asynchronous chunk callback. Recorded: the
// tasks share one pool of worker threads.
enum class TaskPriority { background, utility, medium, userInitiated, high };

// Live audio cut into chunks of `chunkDuration` that start `chunkSkip` apart,
// over a bounded buffer. Writers may give each block's end time: gaps become
// silence, overlaps overwrite the newest audio. Overflow drops the oldest audio.
// Chunks are pulled (`readChunkIfAvailable`) or pushed to a bound callback during
// the write that completes them. Safe from any thread; callbacks run outside the lock.
class AudioStream {
 public:
  using Callback = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;
  using AsyncCallback = std::function<void(std::vector<float> chunk, double chunkStartTime)>;

  // Throws AudioStreamError: invalidChunkDuration (chunk under one sample), then
  // invalidChunkSkip (skip under one sample or over the chunk), then bufferTooSmall.
  AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
              AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
              double sampleRate, std::optional<double> bufferCapacitySeconds);
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  double sampleRate() const { return sampleRate_; }
  double chunkDuration() const { return chunkDuration_; }
  double chunkSkip() const { return chunkSkip_; }
  std::int64_t chunkSize() const { return chunkSize_; }
  std::int64_t skipSize() const { return skipSize_; }
  AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
  double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
  std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
  std::int64_t capacity() const { return static_cast<std::int64_t>(buffer_.size()); }
  bool hasNewChunk() const;
  // Stream time of the first buffered sample, and the samples buffered.
  double bufferStartTime() const;
  std::int64_t bufferedSampleCount() const;

  // `atTime`: stream time in seconds just after the block's last sample. Rethrows
  // a bound callback's failure after its chunk was taken.
  void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
  // Converted to the stream's format first; a conversion failure appends nothing.
  void write(const platform::audio::AudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
  void write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

  std::optional<std::pair<std::vector<float>, double>> readChunkIfAvailable();

  // Runs `body(chunk, startTime)` outside the lock when a chunk is ready.
  template <typename Body>
  auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::vector<float>{}, 0.0))> {
    auto chunk = readChunkIfAvailable();
    if (!chunk) return std::nullopt;
    return body(std::move(chunk->first), chunk->second);
  }

  // Replaces any bound callback.
  void bind(Callback callback);
  // Each chunk runs `callback` as its own task at `priority`; the write does not
  // wait and the tasks of consecutive chunks may overlap.
  void bind(AsyncCallback callback, TaskPriority priority);
  void unbind();

 private:
  std::optional<std::pair<std::vector<float>, double>> takeChunkLocked();
  void writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime);
  void append(const float* samples, std::int64_t count);
  void appendZeros(std::int64_t count, std::int64_t beforeAdding);
  std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cap, std::int64_t shift);
  void forgetOldest(std::int64_t count);
  std::int64_t shiftTarget() const;

  double sampleRate_;
  double chunkDuration_;
  double chunkSkip_;
  std::int64_t chunkSize_;
  std::int64_t skipSize_;
  AudioStreamChunkingStrategy chunkingStrategy_;
  std::int64_t writeIndex_ = 0;
  std::function<void(std::vector<float>, double)> callback_;
  std::int64_t temporaryChunkSize_ = 0;
  double bufferStartTime_ = 0;
  std::vector<float> buffer_;
  mutable std::shared_mutex queue_;
  AudioConverter converter_;
};

}  // namespace corvane
