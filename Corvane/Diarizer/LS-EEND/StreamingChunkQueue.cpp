/*
 * Keeps the floats in one vector with a read position: appending adds at the end, and popping
 * returns a view and moves the position. The position moves by the chunk without its context,
 * which makes consecutive chunks overlap. The zeros placed at the start serve as left context for
 * the first chunk.
 */
#include "Corvane/Diarizer/LS-EEND/StreamingChunkQueue.hpp"

#include <algorithm>

namespace corvane {

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                                         std::int64_t rightContextLength, std::int64_t stride)
    : stride_(stride),
      contextFloats_(stride * (leftContextLength + rightContextLength)),
      chunkFloats_(stride * chunkLength),
      leftContextFloats_(stride * leftContextLength) {
  buffer_.reserve(static_cast<std::size_t>(2 * paddedChunkFloats()));
  buffer_.assign(static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

void StreamingChunkQueue::append(std::span<const float> values) {
  // Moving the unread floats only when capacity runs out avoids a shift on each append.
  if (buffer_.size() + values.size() > buffer_.capacity()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + head_);
    head_ = 0;
  }
  buffer_.insert(buffer_.end(), values.begin(), values.end());
}

std::int64_t StreamingChunkQueue::readyChunks() const {
  // With 11 unread floats, 3 of context and chunks of 4, (11 − 3) / 4 = 2 chunks are ready.
  return chunkFloats_ > 0 ? std::max<std::int64_t>(0, (unreadFloats() - contextFloats_) / chunkFloats_) : 0;
}

std::span<const float> StreamingChunkQueue::popNextChunk() {
  if (!hasChunk()) return {};
  const std::span<const float> chunk(buffer_.data() + head_, static_cast<std::size_t>(paddedChunkFloats()));
  head_ += chunkFloats_;
  return chunk;
}

std::span<const float> StreamingChunkQueue::popAllChunks() {
  if (!hasChunk()) return {};
  const std::int64_t chunks = readyChunks();
  const std::span<const float> run(buffer_.data() + head_,
                                   static_cast<std::size_t>(chunks * chunkFloats_ + contextFloats_));
  // In that example the run is 11 floats long, the position moves by 8 and the 3 context floats
  // stay unread.
  head_ += chunks * chunkFloats_;
  return run;
}

void StreamingChunkQueue::reset() {
  head_ = 0;
  buffer_.clear();
  buffer_.insert(buffer_.end(), static_cast<std::size_t>(leftContextFloats_), 0.0f);
}

}  // namespace corvane
