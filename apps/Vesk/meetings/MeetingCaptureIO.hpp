#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "apps/Vesk/meetings/ChannelPipe.hpp"
#include "apps/Vesk/meetings/WavStreamWriter.hpp"
#include "platform/audio/capture/AudioSystem.hpp"
#include "platform/system/Clock.hpp"

namespace vesk {

// The per-recording signal path: each I/O cycle's buffers (microphone first,
// system audio last) go through one ChannelPipe per channel; the two queues are
// paired frame by frame into 16-bit stereo and appended to the file.
//
// A channel that stops delivering (a microphone unplugged, a stream gone) is paired
// with silence, so that the other's audio is written and its queue stays short. It
// counts as stopped only when it has delivered nothing for `stallTimeout` of
// wall-clock time while the other kept delivering: after a stall of the sound
// server, each stream's backlog arrives whole before the other's, and a channel
// padded at that moment would have its real audio land behind the silence and stay
// shifted for the rest of the recording.
// Runs on the capture's I/O queue; `finish` runs after the last cycle.
class MeetingCaptureIO {
 public:
  static constexpr std::chrono::milliseconds stallTimeout{1000};
  // Beyond this lead, in 16 kHz frames, the lagging channel is paired with silence
  // whatever the clock says, so that no queue grows without bound.
  static constexpr std::size_t maxChannelLead = 30 * 16000;

  struct Summary {
    std::int64_t callbackCount = 0;
    // What the file holds, and what could not be written into it.
    std::int64_t framesWritten = 0;
    std::int64_t framesLost = 0;
    float micPeak = 0;
    float systemPeak = 0;
  };

  // Creates both pipes, then the stereo 16 kHz file. Throws MeetingCaptureError.
  // `clock` times the channels' deliveries.
  MeetingCaptureIO(const std::filesystem::path& url, double inputRate, WavStreamWriter::Limits limits = {},
                   const platform::system::Clock& clock = platform::system::SystemClock::shared());

  void handleInput(const std::vector<platform::audio::capture::AudioBuffer>& buffers);
  // Writes what is still queued (the partner being silence) and finishes the file.
  Summary finish();
  // Deletes the file: the recording failed to start.
  void abandon() { writer_.abandon(); }

  // Called once, on the I/O queue, when the file has reached its size limit.
  std::function<void()> onFileFull;
  // Called on the I/O queue when appends begin to fail (with errno) and when the file
  // is written again (nothing).
  std::function<void(std::optional<int>)> onWriteFailureChange;

  // A float sample as a 16-bit one: 1.0 and above give 32767, −1.0 and below −32767,
  // the fraction is cut toward zero; a value that is not a number gives 0.
  static std::int16_t sampleValue(float x);

  ChannelPipe& micPipe() { return micPipe_; }
  ChannelPipe& systemPipe() { return systemPipe_; }
  std::int64_t callbackCount() const { return callbackCount_; }
  std::int64_t framesWritten() const { return writer_.dataBytes() / 4; }
  const WavStreamWriter& writer() const { return writer_; }

  // Pairs and writes every frame both queues have.
  void drainPaired();

 private:
  static void padTo(std::deque<float>& fifo, std::size_t length) { fifo.resize(std::max(fifo.size(), length), 0.0f); }

  // When a channel last delivered, and since when it has delivered steadily (no
  // pause of more than a quarter of `stallTimeout`) without the other delivering.
  struct Deliveries {
    std::optional<platform::system::MonotonicInstant> last;
    platform::system::MonotonicInstant runStart{};
  };
  static void delivered(Deliveries& channel, const Deliveries& other, platform::system::MonotonicInstant now);
  // Pads the lagging channel when it has stopped delivering.
  void padStoppedChannel(platform::system::MonotonicInstant now);

  ChannelPipe micPipe_;
  ChannelPipe systemPipe_;
  WavStreamWriter writer_;
  const platform::system::Clock& clock_;
  Deliveries micDeliveries_;
  Deliveries systemDeliveries_;
  bool loggedLayout_ = false;
  bool reportedFull_ = false;
  std::optional<int> reportedWriteFailure_;
  std::int64_t callbackCount_ = 0;
};

}  // namespace vesk
