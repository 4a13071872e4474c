/*
 * Hands audio frames from a producer to a reader through a queue guarded by one mutex and a
 * condition variable. The channel ends once, by finish, by terminate or by a cancelled read, and
 * refuses frames from then on. Streams are handles on a channel; some also share an owner, which
 * ends the channel and joins the producer when the last reference goes.
 */
#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsFrameStream.hpp"

#include "Corvane/TTS/PocketTTS/Synthesis/PocketTtsSession.hpp"
#include "platform/net/Cancellation.hpp"

namespace corvane {

bool PocketTtsFrameChannel::yield(PocketTtsSynthesizer::AudioFrame frame) {
  {
    std::lock_guard lock(mutex_);
    // False tells the producer that the channel has ended and the frame was dropped.
    if (terminated_) return false;
    frames_.push_back(std::move(frame));
  }
  changed_.notify_all();
  return true;
}

void PocketTtsFrameChannel::finish(std::exception_ptr error) {
  std::unique_lock lock(mutex_);
  if (terminated_) return;
  // Buffered frames stay, so the reader gets them before the error or the end.
  terminated_ = true;
  error_ = std::move(error);
  changed_.notify_all();
  runTerminationHandler(lock);
}

void PocketTtsFrameChannel::terminate() {
  std::unique_lock lock(mutex_);
  // Cleared even after finish, so a later read finds neither old frames nor its error.
  frames_.clear();
  error_ = nullptr;
  if (terminated_) return;
  terminated_ = true;
  changed_.notify_all();
  runTerminationHandler(lock);
}

void PocketTtsFrameChannel::setOnTermination(std::function<void()> handler) {
  std::unique_lock lock(mutex_);
  onTermination_ = std::move(handler);
  // A handler set after the end runs at once, or it would never be called.
  if (terminated_) runTerminationHandler(lock);
}

// Expects the lock held and releases it, so the handler can call back into the channel without
// deadlock. Moving the handler out first keeps it from running twice.
void PocketTtsFrameChannel::runTerminationHandler(std::unique_lock<std::mutex>& lock) {
  std::function<void()> handler = std::move(onTermination_);
  onTermination_ = nullptr;
  lock.unlock();
  if (handler) handler();
}

std::optional<PocketTtsSynthesizer::AudioFrame> PocketTtsFrameChannel::next() {
  const platform::net::CancellationToken token = platform::net::CancellationToken::current();
  const auto wake = token.onCancel([this] {
    // Taking the mutex keeps the wake-up from falling between the reader's check and its sleep.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !frames_.empty() || terminated_ || token.isCancelled(); });
  // A cancelled reader gets nothing more, even when frames are buffered: what it asked for
  // must not depend on how far the generation ran ahead of it.
  if (token.isCancelled()) {
    const bool terminates = !terminated_;
    // terminate locks the mutex itself.
    lock.unlock();
    if (terminates) terminate();
    return std::nullopt;
  }
  if (!frames_.empty()) {
    PocketTtsSynthesizer::AudioFrame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }
  if (error_) {
    // Taken out, so the error is thrown once and later reads return nothing.
    std::exception_ptr error = std::exchange(error_, nullptr);
    std::rethrow_exception(error);
  }
  return std::nullopt;
}

struct PocketTtsFrameStream::Owner {
  std::shared_ptr<PocketTtsFrameChannel> channel;
  std::thread producer;
  std::shared_ptr<PocketTtsSession> session;
  ~Owner() {
    // Must come before the join: it makes yield return false and wakes waiting readers, while a
    // join first could wait on a producer that was never told to stop.
    channel->terminate();
    if (producer.joinable()) producer.join();
  }
};

PocketTtsFrameStream PocketTtsFrameStream::owningProducer(std::shared_ptr<PocketTtsFrameChannel> channel,
                                                          std::thread producer) {
  PocketTtsFrameStream stream;
  stream.channel_ = channel;
  stream.owner_ = std::make_shared<Owner>();
  stream.owner_->channel = std::move(channel);
  stream.owner_->producer = std::move(producer);
  return stream;
}

PocketTtsFrameStream PocketTtsFrameStream::owningSession(std::shared_ptr<PocketTtsSession> session) {
  // Fetched before the session is moved into the owner below, which then keeps it alive.
  PocketTtsFrameStream stream = session->frames();
  stream.owner_ = std::make_shared<Owner>();
  stream.owner_->channel = stream.channel_;
  stream.owner_->session = std::move(session);
  return stream;
}

PocketTtsFrameStream PocketTtsFrameStream::sharing(std::shared_ptr<PocketTtsFrameChannel> channel) {
  PocketTtsFrameStream stream;
  stream.channel_ = std::move(channel);
  return stream;
}

}  // namespace corvane
