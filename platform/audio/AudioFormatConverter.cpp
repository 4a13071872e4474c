/*
 * Turns PCM blocks into 32-bit float output by pulling input only while the output buffer has
 * room. `convert` asks the callback for a block, `stage` brings it to interleaved floats in the
 * output's channel count, and the frames then go straight to `deliver` at equal rates or through a
 * soxr resampler otherwise. Channel mapping comes before resampling, so the resampler runs in the
 * output's channels. The pending run, the resampler and the two end flags survive between calls,
 * so a converter serves one stream at a time and needs `reset` before the next.
 */
#include "platform/audio/AudioFormatConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::audio {
namespace {

soxr_t rs(void* handle) { return static_cast<soxr_t>(handle); }

// One sample of any supported input type, as a float in -1...1.
float sampleAt(const AudioPCMBuffer& buffer, std::size_t channel, std::size_t frame) {
  const bool interleaved = buffer.format().interleaved;
  const std::size_t plane = interleaved ? 0 : channel;
  // Frame 3 of channel 1 in stereo is sample 3 * 2 + 1 = 7 of plane 0 when interleaved, and sample
  // 3 of plane 1 when planar.
  const std::size_t index = interleaved ? frame * buffer.stride() + channel : frame;
  switch (buffer.format().commonFormat) {
    case CommonFormat::float32:
      return buffer.floatChannelData()[plane][index];
    case CommonFormat::int16:
      // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1.
      return static_cast<float>(buffer.int16ChannelData()[plane][index]) * (1.0f / 32768.0f);
    case CommonFormat::int32:
      return static_cast<float>(static_cast<double>(buffer.int32ChannelData()[plane][index]) * (1.0 / 2147483648.0));
    case CommonFormat::float64: {
      double value;
      // Buffers offer no typed view for float64, so the value is copied out of the raw bytes.
      std::memcpy(&value, buffer.planeBytes(plane) + index * sizeof(double), sizeof value);
      return static_cast<float>(value);
    }
  }
  return 0;
}

}  // namespace

std::unique_ptr<AudioFormatConverter> AudioFormatConverter::create(const AudioFormat& input,
                                                                   const AudioFormat& output) {
  // Results are written through `floatChannelData`, which is null for other sample types.
  if (!input.isValid() || !output.isValid() || output.commonFormat != CommonFormat::float32) return nullptr;
  // 2 to 2, 6 to 1 and 1 to 6 pass; 6 to 2 is refused.
  const bool mappable =
      input.channelCount == output.channelCount || output.channelCount == 1 || input.channelCount == 1;
  if (!mappable) return nullptr;
  return std::unique_ptr<AudioFormatConverter>(new AudioFormatConverter(input, output));
}

AudioFormatConverter::AudioFormatConverter(const AudioFormat& input, const AudioFormat& output)
    : input_(input), output_(output) {}

AudioFormatConverter::~AudioFormatConverter() {
  if (resampler_ != nullptr) soxr_delete(rs(resampler_));
}

void AudioFormatConverter::reset() {
  // Dropping the resampler also discards its filter history, and the next one is built with the
  // settings then in force.
  if (resampler_ != nullptr) soxr_delete(rs(std::exchange(resampler_, nullptr)));
  pending_ = nullptr;
  pendingFrames_ = 0;
  pendingOffset_ = 0;
  inputEnded_ = false;
  drained_ = false;
}

// Creates the resampler on first need and keeps it until `reset`, so later changes to the public
// settings do not touch a running stream. Quality 127 or the mastering algorithm gives VHQ, 96
// gives HQ, 40 MQ and 10 LQ.
bool AudioFormatConverter::ensureResampler(std::string* error) {
  if (resampler_ != nullptr) return true;
  unsigned long recipe = SOXR_HQ;
  if (sampleRateConverterAlgorithm == SampleRateConverterAlgorithm::mastering ||
      sampleRateConverterQuality >= maxQuality) {
    recipe = SOXR_VHQ;
  } else if (sampleRateConverterQuality < 32) {
    recipe = SOXR_LQ;
  } else if (sampleRateConverterQuality < 64) {
    recipe = SOXR_MQ;
  }
  const unsigned long flags = sampleRateConverterAlgorithm == SampleRateConverterAlgorithm::minimumPhase
                                  ? SOXR_MINIMUM_PHASE
                                  : SOXR_LINEAR_PHASE;
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe, flags);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  // One thread: callers parallelise across streams, not inside one.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t failure = nullptr;
  resampler_ =
      soxr_create(input_.sampleRate, output_.sampleRate, output_.channelCount, &failure, &io, &quality, &runtime);
  if (failure != nullptr || resampler_ == nullptr) {
    if (error != nullptr) *error = std::string("Cannot create the sample-rate converter: ") + (failure ? failure : "");
    resampler_ = nullptr;
    return false;
  }
  return true;
}

void AudioFormatConverter::stage(const AudioPCMBuffer& block) {
  const std::size_t frames = block.frameLength();
  const std::size_t inChannels = input_.channelCount;
  const std::size_t outChannels = output_.channelCount;
  pendingFrames_ = frames;
  pendingOffset_ = 0;
  // Mono has the same layout with either interleaving flag, so it qualifies too. The run then
  // points into the caller's block.
  if (input_.commonFormat == CommonFormat::float32 && inChannels == outChannels &&
      (inChannels == 1 || input_.interleaved)) {
    pending_ = block.floatChannelData()[0];
    return;
  }
  staged_.resize(frames * outChannels);
  pending_ = staged_.data();
  float* out = staged_.data();
  const bool planarFloat = input_.commonFormat == CommonFormat::float32 && !input_.interleaved;
  if (inChannels == outChannels) {
    // Planar stereo with left 1, 2 and right 3, 4 is staged as 1, 3, 2, 4.
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t c = 0; c < inChannels; ++c) out[i * outChannels + c] = sampleAt(block, c, i);
    }
  } else if (outChannels == 1) {
    const float scale = 1.0f / static_cast<float>(inChannels);
    if (planarFloat) {
      // Sums plane by plane and scales at the end: 0.5 and 1 give 1.5 * 0.5 = 0.75, as in the
      // per-frame path below.
      float* const* planes = block.floatChannelData();
      std::memcpy(out, planes[0], frames * sizeof(float));
      for (std::size_t c = 1; c < inChannels; ++c) {
        const float* plane = planes[c];
        for (std::size_t i = 0; i < frames; ++i) out[i] += plane[i];
      }
      for (std::size_t i = 0; i < frames; ++i) out[i] *= scale;
    } else {
      for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < inChannels; ++c) sum += sampleAt(block, c, i);
        out[i] = sum * scale;
      }
    }
  } else {  // mono to several channels
    for (std::size_t i = 0; i < frames; ++i) {
      const float value = sampleAt(block, 0, i);
      for (std::size_t c = 0; c < outChannels; ++c) out[i * outChannels + c] = value;
    }
  }
}

// Appends after the frames already in `output`. The caller keeps `frames` within the free room, as
// `setFrameLength` clamps the count and not the copy.
void AudioFormatConverter::deliver(AudioPCMBuffer& output, const float* interleaved, std::size_t frames) {
  const std::size_t channels = output_.channelCount;
  const std::size_t at = output.frameLength();
  float* const* planes = output.floatChannelData();
  if (channels == 1 || output_.interleaved) {
    std::memcpy(planes[0] + at * channels, interleaved, frames * channels * sizeof(float));
  } else {
    for (std::size_t c = 0; c < channels; ++c) {
      for (std::size_t i = 0; i < frames; ++i) planes[c][at + i] = interleaved[i * channels + c];
    }
  }
  output.setFrameLength(static_cast<AudioFrameCount>(at + frames));
}

ConverterOutputStatus AudioFormatConverter::convert(AudioPCMBuffer& output, std::string* error,
                                                    const ConverterInputBlock& input) {
  output.setFrameLength(0);
  if (output.format() != output_) {
    if (error != nullptr) *error = "The output buffer is not in the converter's output format";
    return ConverterOutputStatus::error;
  }
  const std::size_t channels = output_.channelCount;
  const bool direct = channels == 1 || output_.interleaved;
  // A pass moves pending frames, flushes the resampler, notes the end or asks for input, until the
  // buffer is full or a return ends the loop.
  while (output.frameLength() < output.frameCapacity()) {
    if (drained_) return ConverterOutputStatus::endOfStream;
    const std::size_t room = output.frameCapacity() - output.frameLength();
    const std::size_t pendingFrames = pendingFrames_ - pendingOffset_;
    if (pendingFrames > 0 || (inputEnded_ && !sameRate())) {
      const float* in = pendingFrames > 0 ? pending_ + pendingOffset_ * channels : nullptr;
      if (sameRate()) {
        const std::size_t n = std::min(room, pendingFrames);
        deliver(output, in, n);
        pendingOffset_ += n;
        continue;
      }
      if (!ensureResampler(error)) return ConverterOutputStatus::error;
      if (!direct) scratch_.resize(room * channels);
      // A mono or interleaved output takes the resampler's frames in place, after those it holds;
      // a planar one needs them split by `deliver`.
      float* out = direct ? output.floatChannelData()[0] + output.frameLength() * channels : scratch_.data();
      std::size_t consumed = 0;
      std::size_t produced = 0;
      // A null input tells the resampler that the stream has ended: it flushes.
      const soxr_error_t failure = soxr_process(rs(resampler_), in, pendingFrames, &consumed, out, room, &produced);
      if (failure != nullptr) {
        if (error != nullptr) *error = std::string("Sample-rate conversion failed: ") + failure;
        return ConverterOutputStatus::error;
      }
      // The resampler may take less than offered; the rest stays pending for the next pass.
      pendingOffset_ += consumed;
      if (direct) {
        output.setFrameLength(static_cast<AudioFrameCount>(output.frameLength() + produced));
      } else if (produced > 0) {
        deliver(output, scratch_.data(), produced);
      }
      // A flush can take several passes; one that yields nothing shows that the tail is out.
      if (in == nullptr && produced == 0) drained_ = true;
      continue;
    }
    if (inputEnded_) {  // same rate, nothing left
      drained_ = true;
      continue;
    }
    ConverterInputStatus status = ConverterInputStatus::noDataNow;
    // The hint counts output frames and is not scaled by the rate ratio.
    const AudioPCMBuffer* block = input(static_cast<AudioFrameCount>(room), status);
    if (status == ConverterInputStatus::endOfStream) {
      inputEnded_ = true;
    } else if (status == ConverterInputStatus::noDataNow || block == nullptr || block->frameLength() == 0) {
      return output.frameLength() > 0 ? ConverterOutputStatus::haveData : ConverterOutputStatus::inputRanDry;
    } else if (block->format() != input_) {
      if (error != nullptr) *error = "The input buffer is not in the converter's input format";
      return ConverterOutputStatus::error;
    } else {
      stage(*block);
    }
  }
  // When the last frames just fill the buffer, this call reports `haveData` and the next one
  // `endOfStream` with no frames.
  return drained_ ? ConverterOutputStatus::endOfStream : ConverterOutputStatus::haveData;
}

}  // namespace platform::audio
