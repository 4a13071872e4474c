/*
 * Cuts a live sample stream into chunks over one bounded buffer whose first sample sits at a
 * tracked stream time. Every write ends in writeContiguousSamples, which aligns the block to its
 * given end time, appends it under the lock, then hands completed chunks to the bound callback
 * with the lock released. Without a callback, chunks wait until readChunkIfAvailable takes them or
 * overflow drops them. The write index, start time and current chunk size depend on each other, so
 * the private helpers that change them need the exclusive lock held.
 */
#include "Corvane/Shared/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/system/TaskPool.hpp"

namespace corvane {
namespace {

// Nearest integer, halves away from zero.
std::int64_t rounded(double value) { return static_cast<std::int64_t>(std::llround(value)); }

// The workers of asynchronous chunk callbacks, shared by every stream and joined
// at exit.
platform::system::TaskPool& deliveryPool() {
  static platform::system::TaskPool pool(std::max(2u, std::thread::hardware_concurrency() / 2));
  return pool;
}

}  // namespace

std::string_view toString(AudioSource source) { return source == AudioSource::microphone ? "microphone" : "system"; }

std::string describe(AudioStreamErrorKind kind, const std::string&) {
  switch (kind) {
    case AudioStreamErrorKind::bufferTooSmall:
      return "The audio stream's buffer is smaller than one chunk.";
    case AudioStreamErrorKind::invalidChunkSkip:
      return "The audio stream's chunk skip must be at least one sample and at most the chunk duration.";
    case AudioStreamErrorKind::invalidChunkDuration:
      return "The audio stream's chunk duration must be at least one sample.";
  }
  return "Audio stream error.";
}

// The converter is built before the body's checks run, so an unusable rate is replaced by a
// placeholder there and refused below. An absent skip means chunks without overlap. At 16000 Hz, a
// 0.1 s chunk with a 0.025 s skip gives 1600 and 400 samples.
AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(rounded(chunkDuration * sampleRate)),
      skipSize_(rounded(chunkSkip_ * sampleRate)),
      chunkingStrategy_(chunkingStrategy),
      converter_(sampleRate > 0 && std::isfinite(sampleRate) ? sampleRate : 16000.0) {
  // Rates, durations and times whose products are not finite have no sample
  // count; they are refused as the duration they make unusable.
  if (!(sampleRate > 0) || !std::isfinite(sampleRate * chunkDuration) || chunkSize_ < 1) {
    throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
  }
  if (!std::isfinite(chunkSkip_ * sampleRate) || skipSize_ < 1 || skipSize_ > chunkSize_) {
    throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
  }
  const double capacitySeconds = bufferCapacitySeconds.value_or(chunkDuration_ + chunkSkip_);
  if (!std::isfinite(sampleRate * capacitySeconds)) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
  const std::int64_t capacity = rounded(sampleRate * capacitySeconds);
  if (capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
  buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);

  switch (startupStrategy) {
    case AudioStreamStartupStrategy::startSilent:
      // Counts the buffer's leading zeros as audio already received, so the first full chunk is
      // ready after one skip: 1600 - 400 = 1200 zeros, then 400 real samples. The start time moves
      // back by the same overlap, which keeps real audio at streamStartTime.
      writeIndex_ = chunkSize_ - skipSize_;
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
      break;
    case AudioStreamStartupStrategy::rampUpChunkSize:
      temporaryChunkSize_ = skipSize_;
      bufferStartTime_ = streamStartTime;
      break;
    case AudioStreamStartupStrategy::waitForFullChunk:
      temporaryChunkSize_ = chunkSize_;
      bufferStartTime_ = streamStartTime;
      break;
  }
}

bool AudioStream::hasNewChunk() const {
  std::shared_lock lock(queue_);
  return writeIndex_ >= temporaryChunkSize_;
}

double AudioStream::bufferStartTime() const {
  std::shared_lock lock(queue_);
  return bufferStartTime_;
}

std::int64_t AudioStream::bufferedSampleCount() const {
  std::shared_lock lock(queue_);
  return writeIndex_;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
  writeContiguousSamples(samples, atTime);
}

void AudioStream::write(const platform::audio::AudioPCMBuffer& buffer, std::optional<double> atTime) {
  const std::vector<float> samples = converter_.resampleBuffer(buffer);
  writeContiguousSamples(samples, atTime);
}

void AudioStream::write(const platform::audio::SampleBuffer& sampleBuffer, std::optional<double> atTime) {
  const std::vector<float> samples = converter_.resampleSampleBuffer(sampleBuffer);
  writeContiguousSamples(samples, atTime);
}

std::optional<std::pair<std::vector<float>, double>> AudioStream::readChunkIfAvailable() {
  std::unique_lock lock(queue_);
  return takeChunkLocked();
}

void AudioStream::bind(Callback callback) {
  std::unique_lock lock(queue_);
  callback_ = [callback = std::move(callback)](std::vector<float> chunk, double start) { callback(chunk, start); };
}

void AudioStream::bind(AsyncCallback callback, TaskPriority) {
  std::unique_lock lock(queue_);
  // Each task owns its copy of the callback and its chunk, so unbinding does not affect tasks
  // already submitted.
  callback_ = [callback = std::move(callback)](std::vector<float> chunk, double start) {
    deliveryPool().submit([callback, chunk = std::move(chunk), start]() mutable {
      // Nobody waits for the task, so a failure has nowhere to go.
      try {
        callback(std::move(chunk), start);
      } catch (...) {
      }
    });
  };
}

void AudioStream::unbind() {
  std::unique_lock lock(queue_);
  callback_ = nullptr;
}

void AudioStream::writeContiguousSamples(std::span<const float> samples, std::optional<double> atTime) {
  const auto n = static_cast<std::int64_t>(samples.size());
  if (n == 0) return;
  {
    std::unique_lock lock(queue_);
    if (atTime) {
      // Both positions are sample counts for the end of this block. With start 0, 8000 buffered
      // and 1600 arriving at 16000 Hz, the expected end is 9600; an atTime of 0.55 gives 8800, so
      // the gap is -800 and the write index steps back to 7200.
      const std::int64_t expected = rounded(bufferStartTime_ * sampleRate_) + writeIndex_ + n;
      const std::int64_t given = rounded(sampleRate_ * *atTime);
      const std::int64_t gap = given - expected;
      if (gap > 0) {
        appendZeros(gap, n);
      } else if (gap < 0) {
        writeIndex_ += gap;
        if (writeIndex_ < 0) {
          // The block begins before the buffer does, so the start time moves back to meet it and
          // everything buffered is given up.
          bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
          writeIndex_ = 0;
        }
      }
    }
    append(samples.data(), n);
  }

  std::function<void(std::vector<float>, double)> callback;
  {
    std::shared_lock lock(queue_);
    callback = callback_;
  }
  while (callback) {
    std::optional<std::pair<std::vector<float>, double>> chunk;
    {
      std::unique_lock lock(queue_);
      chunk = takeChunkLocked();
    }
    if (!chunk) return;
    callback(std::move(chunk->first), chunk->second);
    // Fetched again after each chunk, so a callback may unbind or replace itself and the next
    // chunk obeys.
    std::shared_lock lock(queue_);
    callback = callback_;
  }
}

// On overflow, useMostRecent cuts back to the one chunk it delivers next, while useFixedSkip keeps
// as much as fits.
std::int64_t AudioStream::shiftTarget() const {
  return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent ? temporaryChunkSize_ : capacity();
}

void AudioStream::append(const float* samples, std::int64_t count) {
  const std::int64_t added = prepareToAppendAndReturnNumAdded(count, capacity(), shiftTarget());
  if (added <= 0) return;
  std::memcpy(buffer_.data() + writeIndex_, samples + (count - added), static_cast<std::size_t>(added) * sizeof(float));
  writeIndex_ += added;
}

void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
  // Both limits are lowered to leave room for the block that follows the silence. They turn
  // negative when that block alone exceeds them.
  const std::int64_t added =
      prepareToAppendAndReturnNumAdded(count, capacity() - beforeAdding, shiftTarget() - beforeAdding);
  if (added <= 0) return;
  std::fill_n(buffer_.data() + writeIndex_, added, 0.0f);
  writeIndex_ += added;
}

// Makes room for count samples and returns how many of the newest to store at the write index.
// With cap and shift at 100 and 80 buffered, 50 more forget 30 and return 50; 250 more forget 230,
// which puts the index at -150, and return 100.
std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cap, std::int64_t shift) {
  std::int64_t end = writeIndex_ + count;
  if (end > cap) {
    forgetOldest(end - shift);
    end = shift;
  }
  if (end <= 0) {
    // All of the new samples are already too old to keep. A negative index tells the next append
    // how many of its own leading samples to leave out.
    writeIndex_ = end;
    return 0;
  }
  if (writeIndex_ >= 0) return count;
  const std::int64_t before = writeIndex_;
  writeIndex_ = 0;
  return count + before;
}

// The count may exceed what is buffered; the index then goes negative and the start time moves
// past samples not stored yet.
void AudioStream::forgetOldest(std::int64_t count) {
  if (count < writeIndex_) {
    std::memmove(buffer_.data(), buffer_.data() + count, static_cast<std::size_t>(writeIndex_ - count) * sizeof(float));
  }
  writeIndex_ -= count;
  bufferStartTime_ += static_cast<double>(count) / sampleRate_;
}

std::optional<std::pair<std::vector<float>, double>> AudioStream::takeChunkLocked() {
  const std::int64_t size = temporaryChunkSize_;
  if (writeIndex_ < size) return std::nullopt;
  std::pair<std::vector<float>, double> chunk;
  if (chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent) {
    chunk.first.assign(buffer_.begin() + (writeIndex_ - size), buffer_.begin() + writeIndex_);
    chunk.second = bufferStartTime_ + static_cast<double>(writeIndex_ - size) / sampleRate_;
    if (size == chunkSize_) {
      // Keeps only the newest overlap: with 2000 buffered, a chunk of 1600 and a skip of 400,
      // samples 400 to 2000 go out and 1200 stay.
      forgetOldest(writeIndex_ - (chunkSize_ - skipSize_));
    } else {
      temporaryChunkSize_ = std::min(chunkSize_, size + skipSize_);
    }
  } else {
    chunk.first.assign(buffer_.begin(), buffer_.begin() + size);
    chunk.second = bufferStartTime_;
    if (size == chunkSize_) {
      forgetOldest(skipSize_);
    } else {
      // Nothing is forgotten while ramping up, so a longer chunk repeats the audio of the one
      // before: a chunk of 1000 with a skip of 400 gives sizes 400, 800, 1000.
      temporaryChunkSize_ = std::min(chunkSize_, size + skipSize_);
    }
  }
  return chunk;
}

}  // namespace corvane
