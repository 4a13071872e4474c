/*
 * Hands segmentation chunks from one thread to another in order, with one mutex guarding the
 * queue, the finished flag and the error. Weights are packed on the way in and restored on the way
 * out, both outside the lock.
 */
#include "Corvane/Diarizer/Offline/Core/SegmentationChunkStream.hpp"

#include "platform/net/Cancellation.hpp"

namespace corvane {

SegmentationChunkStream::Queued::Queued(SegmentationChunk source)
    : frames(source.speakerWeights.rows()),
      speakers(source.speakerWeights.cols()),
      activity(source.speakerWeights.values()) {
  // `activity` already holds these weights as bits; the floats go before the rest is moved, so
  // none wait in the queue.
  source.speakerWeights = {};
  chunk = std::move(source);
}

SegmentationChunk SegmentationChunkStream::Queued::unpacked() && {
  chunk.speakerWeights = Matrix<float>({frames, speakers}, activity.values());
  return std::move(chunk);
}

bool SegmentationChunkStream::yield(SegmentationChunk chunk) {
  Queued queued(std::move(chunk));
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return false;
    chunks_.push_back(std::move(queued));
  }
  changed_.notify_all();
  return true;
}

void SegmentationChunkStream::finish(std::exception_ptr error) {
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkStream::next() {
  const platform::net::CancellationToken token = platform::net::CancellationToken::current();
  // Taking the mutex keeps this wake-up from falling between the waiter's check and its sleep,
  // where it would be lost; it is registered before `next` locks that same mutex.
  const auto wake = token.onCancel([this] {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !chunks_.empty() || finished_ || token.isCancelled(); });
  // Cancellation comes before queued chunks, which stay in the queue.
  if (token.isCancelled()) throw platform::net::CancellationError();
  if (!chunks_.empty()) {
    Queued queued = std::move(chunks_.front());
    chunks_.pop_front();
    lock.unlock();
    return std::move(queued).unpacked();
  }
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

SegmentationChunkStream::SegmentationChunkStream(std::vector<SegmentationChunk> chunks) : finished_(true) {
  for (SegmentationChunk& chunk : chunks) chunks_.emplace_back(std::move(chunk));
}

}  // namespace corvane
