#include "Corvane/Diarizer/Offline/Core/SegmentationChunkStream.hpp"

#include "platform/net/Cancellation.hpp"

namespace corvane {

bool SegmentationChunkStream::yield(SegmentationChunk chunk) {
  {
    const std::lock_guard lock(mutex_);
    if (finished_) return false;
    chunks_.push_back(std::move(chunk));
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
  const auto wake = token.onCancel([this] {
    const std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !chunks_.empty() || finished_ || token.isCancelled(); });
  if (token.isCancelled()) throw platform::net::CancellationError();
  if (!chunks_.empty()) {
    SegmentationChunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
  }
  if (error_) std::rethrow_exception(error_);
  return std::nullopt;
}

SegmentationChunkStream::SegmentationChunkStream(std::vector<SegmentationChunk> chunks)
    : chunks_(std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end())), finished_(true) {}

}  // namespace corvane
