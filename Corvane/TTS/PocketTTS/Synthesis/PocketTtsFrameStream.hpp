#pragma once
// The stream of audio frames that streaming synthesis and sessions hand out. The producer
// (a generation thread) yields frames into an unbounded buffer and finishes the stream,
// normally or with an error; readers take frames in order with `next`. The stream terminates
// once: when the producer finishes it, when a reader's task is cancelled, or
// when the reader lets go of a stream that ends with its reader (streaming synthesis). Its
// termination handler then runs once, which stops the generation.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsAudioFrame.hpp"

namespace corvane {

class PocketTtsSession;

class PocketTtsFrameChannel {
 public:
  // False once the stream has terminated (the frame is dropped).
  bool yield(PocketTtsSynthesizer::AudioFrame frame);
  // Ends the stream after the frames already yielded; `next` rethrows `error` after them.
  void finish(std::exception_ptr error = nullptr);
  // The reader has stopped listening: drops what is buffered and ends the stream.
  void terminate();
  // Runs once at termination (at once when the stream has already terminated), on the thread
  // that terminates it.
  void setOnTermination(std::function<void()> handler);

  // The next frame, waiting for one; nothing at the end of the stream or when the calling
  // thread's task is cancelled (which terminates the stream). Rethrows the finishing error.
  std::optional<PocketTtsSynthesizer::AudioFrame> next();

 private:
  void runTerminationHandler(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PocketTtsSynthesizer::AudioFrame> frames_;
  bool terminated_ = false;
  std::exception_ptr error_;
  std::function<void()> onTermination_;
};

// A reader's handle on a frame stream; copies share the stream. The stream of a streaming
// synthesis owns its generation (its thread, or on the stateful placement its session): when
// the last handle goes, the stream terminates and the generation, which stops before its
// next step, is joined or let go. The stream of a session that
// its caller holds lives with the session instead, and letting go of a handle does not end
// it.
class PocketTtsFrameStream {
 public:
  PocketTtsFrameStream() = default;
  // A stream that ends with its last handle and then joins `producer`.
  static PocketTtsFrameStream owningProducer(std::shared_ptr<PocketTtsFrameChannel> channel, std::thread producer);
  // A session's stream that ends with its last handle, which then lets go of the session.
  static PocketTtsFrameStream owningSession(std::shared_ptr<PocketTtsSession> session);
  // A stream that its producer keeps alive.
  static PocketTtsFrameStream sharing(std::shared_ptr<PocketTtsFrameChannel> channel);

  // See PocketTtsFrameChannel::next; a default-made handle has no frames.
  std::optional<PocketTtsSynthesizer::AudioFrame> next() { return channel_ ? channel_->next() : std::nullopt; }

 private:
  struct Owner;
  std::shared_ptr<PocketTtsFrameChannel> channel_;
  std::shared_ptr<Owner> owner_;
};

}  // namespace corvane
