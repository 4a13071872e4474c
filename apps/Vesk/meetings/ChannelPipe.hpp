#pragma once
#include <cstddef>
#include <deque>
#include <memory>

#include "platform/audio/AudioFormatConverter.hpp"

namespace vesk {

// One channel of a meeting recording on its way to the file: interleaved float
// input at the device's rate is mixed down to mono, metered, converted to 16 kHz
// and queued until the other channel has the same frames. The converter keeps its
// state from one feed to the next, so the resampled signal has no seams.
// Used by one thread at a time (the capture's I/O queue).
class ChannelPipe {
 public:
  static constexpr double outputRate = 16000;

  // Throws MeetingCaptureError::converterCreationFailed.
  explicit ChannelPipe(double inputRate);

  // Mixes `frames` frames of `channels` interleaved samples to mono, raises the
  // peak, converts and queues. A value that is not a number or infinite counts as
  // silence, and mono values are held to full scale, so a garbled buffer cannot
  // poison the converter or the peak.
  void feed(const float* interleaved, std::size_t frames, std::size_t channels);

  std::deque<float>& fifo() { return fifo_; }
  // The largest absolute mono value fed so far (full level is 1.0).
  float peak() const { return peak_; }

 private:
  std::unique_ptr<platform::audio::AudioFormatConverter> converter_;
  std::deque<float> fifo_;
  float peak_ = 0;
};

}  // namespace vesk
