#pragma once
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "Corvane/Diarizer/Offline/Core/BinaryWeights.hpp"
#include "Corvane/Diarizer/Offline/Core/OfflineDiarizerTypes.hpp"

namespace corvane {

// The unbounded queue of segmentation chunks between the segmentation thread
// (producer) and the embedding thread (consumer): the producer never waits, the
// consumer takes chunks in order until the producer finishes, with or without an
// error. Safe between any two threads. A chunk's activity waits packed (`PackedWeights`),
// a bit a weight: the embedding stage may fall far behind on a long recording.
class SegmentationChunkStream {
 public:
  SegmentationChunkStream() = default;
  // A stream holding `chunks`, already finished.
  explicit SegmentationChunkStream(std::vector<SegmentationChunk> chunks);

  // Queues a chunk; false once the stream has been finished (the chunk is dropped).
  bool yield(SegmentationChunk chunk);
  // Ends the stream after the queued chunks; with an error, `next` rethrows it once
  // they are taken. Only the first call counts.
  void finish(std::exception_ptr error = nullptr);
  // The next chunk, waiting for one; nothing at the end of a stream finished without
  // error. Throws the finishing error, and platform::net::CancellationError when the
  // calling thread's task is cancelled, even while waiting.
  std::optional<SegmentationChunk> next();

 private:
  // A chunk as it waits: its activity packed, the rest as it came.
  struct Queued {
    explicit Queued(SegmentationChunk source);
    SegmentationChunk unpacked() &&;

    SegmentationChunk chunk;  // without its activity
    std::size_t frames;
    std::size_t speakers;
    PackedWeights activity;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> chunks_;
  bool finished_ = false;
  std::exception_ptr error_;
};

}  // namespace corvane
