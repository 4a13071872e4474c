/*
 * Pairs the microphone and system-audio streams of a recording and writes them as stereo 16-bit
 * frames. Each device callback feeds one pipe per channel, pads a channel that has stopped so that
 * the other is not held back, and writes as many frames as both queues hold. What one channel has
 * in excess waits for a later callback or for the end, when the shorter queue is padded. Callbacks
 * must be over before the recording is finished.
 */
#include "apps/Vesk/meetings/MeetingCaptureIO.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "apps/Vesk/VeskLog.hpp"

namespace vesk {

MeetingCaptureIO::MeetingCaptureIO(const std::filesystem::path& url, double inputRate, WavStreamWriter::Limits limits,
                                   const platform::system::Clock& clock)
    : micPipe_(inputRate), systemPipe_(inputRate), writer_(url, 2, 16000, limits), clock_(clock) {}

// Scales by 32767 and cuts off the fraction: 0.5 gives 16383 and -1 gives -32767, so -32768 is
// never produced. Infinities land on the limits.
std::int16_t MeetingCaptureIO::sampleValue(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 1.0f) return 32767;
  return static_cast<std::int16_t>(std::max(x, -1.0f) * 32767.0f);
}

void MeetingCaptureIO::handleInput(const std::vector<platform::audio::capture::AudioBuffer>& buffers) {
  const std::size_t n = buffers.size();
  if (n == 0) return;
  ++callbackCount_;
  if (!loggedLayout_) {
    loggedLayout_ = true;
    std::string layout;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) layout += "  ";
      layout += "#" + std::to_string(i) + ": " + std::to_string(buffers[i].channelCount) + "ch " +
                std::to_string(buffers[i].byteSize) + "B";
    }
    veskLog("meeting: first IO callback buffers: " + layout);
    if (n == 1) {
      veskLog(
          "meeting: WARNING — only one input buffer present; expected mic + tap. Treating it as the system-audio "
          "tap; the mic channel will be silent.");
    }
  }
  const auto now = clock_.monotonicNow();
  // Whether the buffer carried frames.
  auto feed = [](ChannelPipe& pipe, const platform::audio::capture::AudioBuffer& buffer) {
    if (buffer.channelCount == 0 || buffer.data == nullptr) return false;
    // Only whole frames count: 4100 bytes of stereo floats are 512 frames, and the last 4 bytes
    // are dropped.
    const std::size_t frames = buffer.byteSize / (buffer.channelCount * sizeof(float));
    pipe.feed(buffer.data, frames, buffer.channelCount);
    return frames > 0;
  };
  // The first buffer is the microphone and the last one the tap. Both deliveries get the same
  // time, which delivered() relies on.
  if (n >= 2 && feed(micPipe_, buffers[0])) delivered(micDeliveries_, systemDeliveries_, now);
  if (feed(systemPipe_, buffers[n - 1])) delivered(systemDeliveries_, micDeliveries_, now);

  // With no microphone buffer, the microphone queue is levelled at once instead of waiting for the
  // stall timeout.
  if (n == 1) padTo(micPipe_.fifo(), systemPipe_.fifo().size());
  padStoppedChannel(now);
  drainPaired();
  if (writer_.isFull() && !reportedFull_) {
    reportedFull_ = true;
    if (onFileFull) onFileFull();
  }
  // Reports only changes, so a lasting failure is announced once and its end once.
  if (writer_.writeFailure() != reportedWriteFailure_) {
    reportedWriteFailure_ = writer_.writeFailure();
    if (onWriteFailureChange) onWriteFailureChange(reportedWriteFailure_);
  }
}

void MeetingCaptureIO::delivered(Deliveries& channel, const Deliveries& other, platform::system::MonotonicInstant now) {
  // A new run of this one alone starts when the other delivered since this one last
  // did, or when this one paused (a stall, after which it delivers its backlog).
  if (!channel.last || (other.last && *other.last >= *channel.last) || now - *channel.last > stallTimeout / 4) {
    channel.runStart = now;
  }
  channel.last = now;
}

void MeetingCaptureIO::padStoppedChannel(platform::system::MonotonicInstant now) {
  auto padIfStopped = [now](std::deque<float>& lagging, const Deliveries& laggingDeliveries,
                            const std::deque<float>& leading, const Deliveries& leadingDeliveries) {
    if (leading.size() <= lagging.size()) return;
    // Silence alone is not enough: the other channel must also have delivered alone for the whole
    // timeout, so a pause of the entire device pads nothing. The lead limit applies regardless and
    // bounds the queue.
    const bool silent = !laggingDeliveries.last || now - *laggingDeliveries.last >= stallTimeout;
    const bool otherKeptDelivering = leadingDeliveries.last && now - leadingDeliveries.runStart >= stallTimeout;
    if ((silent && otherKeptDelivering) || leading.size() > lagging.size() + maxChannelLead) {
      padTo(lagging, leading.size());
    }
  };
  padIfStopped(systemPipe_.fifo(), systemDeliveries_, micPipe_.fifo(), micDeliveries_);
  padIfStopped(micPipe_.fifo(), micDeliveries_, systemPipe_.fifo(), systemDeliveries_);
}

void MeetingCaptureIO::drainPaired() {
  auto& mic = micPipe_.fifo();
  auto& system = systemPipe_.fifo();
  // With 170 microphone and 160 system samples, 160 frames are written as 320 interleaved values
  // and 10 microphone samples stay queued.
  const std::size_t m = std::min(mic.size(), system.size());
  if (m == 0) return;
  std::vector<std::int16_t> block(2 * m);
  for (std::size_t i = 0; i < m; ++i) {
    block[2 * i] = sampleValue(mic[i]);
    block[2 * i + 1] = sampleValue(system[i]);
  }
  mic.erase(mic.begin(), mic.begin() + static_cast<std::ptrdiff_t>(m));
  system.erase(system.begin(), system.begin() + static_cast<std::ptrdiff_t>(m));
  writer_.append(block);
}

MeetingCaptureIO::Summary MeetingCaptureIO::finish() {
  // Levels both queues to the longer one, so the tail of either channel reaches the file.
  const std::size_t t = std::max(micPipe_.fifo().size(), systemPipe_.fifo().size());
  if (t > 0) {
    padTo(micPipe_.fifo(), t);
    padTo(systemPipe_.fifo(), t);
    drainPaired();
  }
  writer_.finish();
  // Read after the writer has finished, so the counts include the last block.
  return {callbackCount_, framesWritten(), static_cast<std::int64_t>(writer_.lostFrames()), micPipe_.peak(),
          systemPipe_.peak()};
}

}  // namespace vesk
