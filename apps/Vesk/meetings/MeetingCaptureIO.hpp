#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "apps/Vesk/meetings/ChannelPipe.hpp"
#include "apps/Vesk/meetings/WavStreamWriter.hpp"
#include "platform/audio/capture/AudioSystem.hpp"

namespace vesk {

// The per-recording signal path: each I/O cycle's buffers (microphone first,
// system audio last) go through one ChannelPipe per channel; the two queues are
// paired frame by frame into 16-bit stereo and appended to the file. When one
// channel stops delivering, the other is paired with silence once it is half a
// second ahead, so the queues stay short and the channels stay in step.
// Runs on the capture's I/O queue; `finish` runs after the last cycle.
class MeetingCaptureIO {
 public:
  // The most one channel's queue may run ahead of the other's, in 16 kHz frames.
  static constexpr std::size_t maxChannelLead = 8000;

  struct Summary {
    std::int64_t callbackCount = 0;
    std::int64_t framesWritten = 0;
    float micPeak = 0;
    float systemPeak = 0;
  };

  // Creates both pipes, then the stereo 16 kHz file. Throws MeetingCaptureError.
  MeetingCaptureIO(const std::filesystem::path& url, double inputRate, WavStreamWriter::Limits limits = {});

  void handleInput(const std::vector<platform::audio::capture::AudioBuffer>& buffers);
  // Writes what is still queued (the partner being silence) and finishes the file.
  Summary finish();
  // Deletes the file: the recording failed to start.
  void abandon() { writer_.abandon(); }

  // Called once, on the I/O queue, when the file has reached its size limit.
  std::function<void()> onFileFull;

  // A float sample as a 16-bit one: 1.0 and above give 32767, −1.0 and below −32767,
  // the fraction is cut toward zero; a value that is not a number gives 0.
  static std::int16_t sampleValue(float x);

  ChannelPipe& micPipe() { return micPipe_; }
  ChannelPipe& systemPipe() { return systemPipe_; }
  std::int64_t callbackCount() const { return callbackCount_; }
  std::int64_t framesWritten() const { return framesWritten_; }
  const WavStreamWriter& writer() const { return writer_; }

  // Pairs and writes every frame both queues have.
  void drainPaired();

 private:
  static void padTo(std::deque<float>& fifo, std::size_t length) { fifo.resize(std::max(fifo.size(), length), 0.0f); }

  ChannelPipe micPipe_;
  ChannelPipe systemPipe_;
  WavStreamWriter writer_;
  bool loggedLayout_ = false;
  bool reportedFull_ = false;
  std::int64_t callbackCount_ = 0;
  std::int64_t framesWritten_ = 0;
};

}  // namespace vesk
