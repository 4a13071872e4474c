/*
 * Turns blocks of interleaved float samples into a queue of mono 16 kHz samples. Each feed
 * averages the channels into a temporary buffer, raises the peak on the way, then runs the
 * converter until it has used up that buffer, appending every batch to the queue. One converter
 * serves all feeds, so blocks have to arrive in stream order.
 */
#include "apps/Vesk/meetings/ChannelPipe.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "apps/Vesk/meetings/MeetingCaptureError.hpp"

namespace vesk {

using platform::audio::AudioFormat;
using platform::audio::AudioFormatConverter;
using platform::audio::AudioFrameCount;
using platform::audio::AudioPCMBuffer;

ChannelPipe::ChannelPipe(double inputRate) {
  AudioFormat input = AudioFormat::standard(inputRate, 1);
  AudioFormat output = AudioFormat::standard(outputRate, 1);
  if (!input.isValid()) throw MeetingCaptureError::converterCreationFailed();
  converter_ = AudioFormatConverter::create(input, output);
  if (!converter_) throw MeetingCaptureError::converterCreationFailed();
}

void ChannelPipe::feed(const float* interleaved, std::size_t frames, std::size_t channels) {
  if (frames == 0 || channels == 0) return;
  auto input = AudioPCMBuffer::create(converter_->inputFormat(), static_cast<AudioFrameCount>(frames));
  if (!input) return;
  float* mono = input->floatChannelData()[0];
  const float scale = 1.0f / static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      float value = interleaved[f * channels + c];
      if (std::isfinite(value)) sum += value;
    }
    // Averaging turns 0.5 and 0.3 into 0.4; the clamp matters only for input already beyond full
    // scale.
    float value = std::clamp(channels == 1 ? sum : sum * scale, -1.0f, 1.0f);
    mono[f] = value;
    peak_ = std::max(peak_, std::fabs(value));
  }
  input->setFrameLength(static_cast<AudioFrameCount>(frames));

  // Room for the resampled block with 64 frames to spare: 480 frames at 48 kHz become 160, so the
  // buffer holds 224.
  const auto capacity =
      static_cast<AudioFrameCount>(std::ceil(outputRate / converter_->inputFormat().sampleRate * frames) + 64);
  auto output = AudioPCMBuffer::create(converter_->outputFormat(), capacity);
  if (!output) return;
  const AudioPCMBuffer* pending = input.get();
  auto request = [&pending](AudioFrameCount, platform::audio::ConverterInputStatus& inputStatus) {
    if (pending == nullptr) {
      // The stream never ends: the converter keeps its state for the next feed.
      inputStatus = platform::audio::ConverterInputStatus::noDataNow;
      return static_cast<const AudioPCMBuffer*>(nullptr);
    }
    inputStatus = platform::audio::ConverterInputStatus::haveData;
    // Hands the block over once. The next request finds null and answers noDataNow, so no block is
    // converted twice.
    return std::exchange(pending, nullptr);
  };
  // A full output buffer may leave input unread, and the converter reads it in
  // place: convert again until it runs dry, before the input buffer goes away.
  for (;;) {
    auto status = converter_->convert(*output, nullptr, request);
    if (status == platform::audio::ConverterOutputStatus::error) {
      converter_->reset();  // it must not read this feed's input later
      return;
    }
    const float* converted = output->floatChannelData()[0];
    fifo_.insert(fifo_.end(), converted, converted + output->frameLength());
    // Checked after the insert, because the last batch can come with a status other than haveData.
    if (status != platform::audio::ConverterOutputStatus::haveData) return;
  }
}

}  // namespace vesk
