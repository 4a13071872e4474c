#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace corvane {

// A queue of floats taken out in chunks of a fixed length with left and right
// context: consecutive chunks overlap by the context, which is read again at the
// start of the next chunk. `stride` floats make one item (a sample, a mel frame).
// Chunks are views into the queue, valid until the next append or reset.
class StreamingChunkQueue {
 public:
  StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength, std::int64_t rightContextLength,
                      std::int64_t stride);

  // Drops the consumed floats first when the buffer would otherwise have to grow.
  void append(std::span<const float> values);
  // The next chunk (its context included), or an empty span when there is none.
  std::span<const float> popNextChunk();
  // Every complete chunk as one run of floats, or an empty span.
  std::span<const float> popAllChunks();
  // Back to the left context of zeros alone.
  void reset();

  std::int64_t stride() const { return stride_; }
  std::int64_t contextFloats() const { return contextFloats_; }
  std::int64_t chunkFloats() const { return chunkFloats_; }
  std::int64_t paddedChunkFloats() const { return chunkFloats_ + contextFloats_; }
  std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer_.size()) - head_; }
  std::int64_t readyChunks() const;
  bool hasChunk() const { return unreadFloats() >= paddedChunkFloats(); }
  // Nothing at all in the buffer, consumed floats included.
  bool isEmpty() const { return buffer_.empty(); }

 private:
  std::int64_t stride_;
  std::int64_t contextFloats_;
  std::int64_t chunkFloats_;
  std::int64_t leftContextFloats_;
  std::int64_t head_ = 0;
  std::vector<float> buffer_;
};

}  // namespace corvane
