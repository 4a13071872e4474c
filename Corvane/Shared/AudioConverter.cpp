/*
 * Turns audio from PCM buffers, plain sample vectors, files and sample buffers into one vector of
 * float samples at the target rate. Each resampling entry point replaces non-finite samples before
 * the rate changes, then hands over to a shared conversion step. That step uses the platform's
 * converter for one or two channels and averages and interpolates by hand for three or more.
 * Failures found here are thrown as AudioConverterError, including running out of memory while a
 * file is loaded. The target format is set at construction and read by the conversions.
 */
#include "Corvane/Shared/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>

#include "Corvane/Shared/FiniteSamples.hpp"
#include "Corvane/Shared/SystemInfo.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/system/ByteCountText.hpp"

namespace corvane {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::AudioFormatConverter;
using platform::audio::AudioFrameCount;
using platform::audio::AudioPCMBuffer;
using platform::audio::ConverterInputBlock;
using platform::audio::ConverterInputStatus;
using platform::audio::ConverterOutputStatus;
using platform::audio::SampleBuffer;

namespace {

// Output size of the passes that follow the first one in convertBuffer, which fetch whatever
// frames the converter still holds.
constexpr AudioFrameCount drainFrames = 4096;

std::string describe(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Hands the whole input buffer to the converter once, then reports the end.
ConverterInputBlock oneShotInput(const AudioPCMBuffer& buffer) {
  struct State {
    std::mutex mutex;
    bool delivered = false;
  };
  // Shared ownership lets copies of the returned block see the same flag, so the buffer is
  // delivered once however often the block is copied or called. The buffer itself is captured by
  // reference and must outlive the block.
  auto state = std::make_shared<State>();
  return [state, &buffer](AudioFrameCount, ConverterInputStatus& status) -> const AudioPCMBuffer* {
    std::lock_guard lock(state->mutex);
    if (state->delivered) {
      status = ConverterInputStatus::endOfStream;
      return nullptr;
    }
    state->delivered = true;
    status = ConverterInputStatus::haveData;
    return &buffer;
  };
}

// Adds nothing for an empty buffer or one without float data, so callers can pass a pass's output
// on unchecked.
void appendFirstChannel(std::vector<float>& out, const AudioPCMBuffer& buffer) {
  if (buffer.frameLength() == 0 || buffer.floatChannelData() == nullptr) return;
  const float* data = buffer.floatChannelData()[0];
  out.insert(out.end(), data, data + buffer.frameLength());
}

// A copy of the buffer's valid frames made finite, or nothing when they already are.
std::unique_ptr<AudioPCMBuffer> finiteCopy(const AudioPCMBuffer& buffer) {
  // Null tells the caller to go on with its own buffer, which spares clean audio a copy.
  if (!hasNonFiniteSamples(buffer)) return nullptr;
  auto copy = AudioPCMBuffer::create(buffer.format(), buffer.frameLength());
  if (!copy) throw AudioConverterError::failedToCreateBuffer();
  // The byte count comes from the copy, which was created for the valid frames only. The source
  // may have a larger capacity, and using that would write past the copy.
  for (std::size_t p = 0; p < buffer.planeCount(); ++p)
    std::memcpy(copy->planeBytes(p), buffer.planeBytes(p), copy->planeByteCapacity());
  copy->setFrameLength(buffer.frameLength());
  replaceNonFiniteSamples(*copy);
  return copy;
}

// Refuses, before anything is read, a file whose samples and result cannot both be
// held: running out of memory after reading gigabytes would help no one.
void requireMemoryFor(const std::filesystem::path& path, double samples, const AppLogger& logger) {
  // When the available amount is unknown the check passes and a later allocation failure has to
  // report the problem.
  const auto available = SystemInfo::availableMemoryBytes();
  // An hour at 44100 Hz brought to 16000 Hz is 158760000 source samples plus 57600000 result
  // samples, which at 4 bytes each needs 865440000 bytes.
  const double bytes = samples * sizeof(float);
  if (!available || bytes <= static_cast<double>(*available)) return;
  const auto [needed, free] = platform::system::byteCountTexts(static_cast<std::uint64_t>(bytes), *available);
  logger.error("Audio file " + path.string() + " needs " + needed + " in memory, more than the " + free +
               " available; a disk-backed source reads it in bounded memory.");
  throw AudioConverterError::failedToCreateBuffer();
}

std::unique_ptr<AudioPCMBuffer> monoBuffer(const std::vector<float>& samples, double rate) {
  const AudioFormat format = AudioFormat::standard(rate, 1);
  if (!format.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
  // Frame counts have a narrower range than size_t, so without this check the cast below could cut
  // the length short and the memcpy would overrun the buffer.
  if (samples.size() > std::numeric_limits<AudioFrameCount>::max()) throw AudioConverterError::failedToCreateBuffer();
  auto buffer = AudioPCMBuffer::create(format, static_cast<AudioFrameCount>(samples.size()));
  if (!buffer) throw AudioConverterError::failedToCreateBuffer();
  std::memcpy(buffer->floatChannelData()[0], samples.data(), samples.size() * sizeof(float));
  buffer->setFrameLength(static_cast<AudioFrameCount>(samples.size()));
  return buffer;
}

}  // namespace

// Builds the text once from the kind. Only conversionFailed uses the underlying message, and only
// sampleBufferCopyFailed uses the status.
AudioConverterError::AudioConverterError(Kind kind, std::optional<std::string> underlying, std::int32_t status)
    : kind_(kind), underlying_(std::move(underlying)), status_(status) {
  switch (kind) {
    case Kind::conversionFailed:
      description_ = "Audio conversion failed: " + underlying_.value_or("Unknown error");
      break;
    case Kind::sampleBufferCopyFailed:
      description_ = "Failed to copy samples from CMSampleBuffer (status: " + std::to_string(status) + ")";
      break;
    case Kind::failedToCreateConverter:
      description_ = "Failed to create audio converter";
      break;
    case Kind::failedToCreateBuffer:
      description_ = "Failed to create conversion buffer";
      break;
    case Kind::sampleBufferFormatMissing:
      description_ = "Sample buffer is missing a valid audio format description.";
      break;
    case Kind::failedToCreateSourceFormat:
      description_ = "Failed to create a source audio format description for CMSampleBuffer.";
      break;
  }
}

AudioConverterError AudioConverterError::conversionFailed(std::optional<std::string> underlying) {
  return AudioConverterError(Kind::conversionFailed, std::move(underlying));
}

AudioConverterError AudioConverterError::sampleBufferCopyFailed(std::int32_t status) {
  return AudioConverterError(Kind::sampleBufferCopyFailed, std::nullopt, status);
}

// Without a format the target is 16000 Hz mono.
AudioConverter::AudioConverter(std::optional<AudioFormat> targetFormat, bool debug)
    : targetFormat_(targetFormat.value_or(AudioFormat::standard(16000, 1))), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : targetFormat_(AudioFormat::standard(sampleRate, 1)), debug_(debug) {}

// Non-finite samples go first, because a resampling filter spreads a single NaN over each output
// sample whose window covers it. The reference points either at the cleaned copy or at the
// caller's buffer, so the copy has to stay alive until the conversion returns. A buffer already in
// the target format is copied out without a converter.
std::vector<float> AudioConverter::resampleBuffer(const AudioPCMBuffer& givenBuffer) const {
  const std::unique_ptr<AudioPCMBuffer> finite = finiteCopy(givenBuffer);
  const AudioPCMBuffer& buffer = finite ? *finite : givenBuffer;
  if (isTargetFormat(buffer.format())) {
    std::vector<float> out;
    appendFirstChannel(out, buffer);
    return out;
  }
  return convertBuffer(buffer, targetFormat_);
}

// Takes the samples by value, so the clean-up happens in place without touching the caller's data.
// Equal rates return that cleaned vector directly, and the early return also keeps empty input
// away from the converter.
std::vector<float> AudioConverter::resample(std::vector<float> samples, double sourceSampleRate) const {
  replaceNonFiniteSamples(samples.data(), samples.size());
  if (samples.empty() || sourceSampleRate == targetFormat_.sampleRate) return samples;
  return resampleWithAVAudio(samples, sourceSampleRate, targetFormat_.sampleRate);
}

// Both formats are mono here, so convertBuffer takes its converter branch and not the manual one.
std::vector<float> AudioConverter::resampleWithAVAudio(const std::vector<float>& samples, double sourceRate,
                                                       double destinationRate) const {
  const auto input = monoBuffer(samples, sourceRate);
  const AudioFormat output = AudioFormat::standard(destinationRate, 1);
  if (!output.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
  return convertBuffer(*input, output);
}

// Three or more channels go to linearResample, which uses only the rate of the output format and
// gives mono. Otherwise the converter produces the full output format and the first channel of it
// is collected.
std::vector<float> AudioConverter::convertBuffer(const AudioPCMBuffer& buffer, const AudioFormat& outputFormat) const {
  if (buffer.format().channelCount >= 3) return linearResample(buffer, outputFormat);

  auto converter = AudioFormatConverter::create(buffer.format(), outputFormat);
  if (!converter) throw AudioConverterError::failedToCreateConverter();
  converter->sampleRateConverterAlgorithm = platform::audio::SampleRateConverterAlgorithm::mastering;
  converter->sampleRateConverterQuality = AudioFormatConverter::maxQuality;

  // Expected output length, rounded up: 1000 frames from 44100 Hz to 16000 Hz give 362.8, so 363.
  const double capacity =
      std::ceil(outputFormat.sampleRate / buffer.format().sampleRate * static_cast<double>(buffer.frameLength()));
  // Has to come before the cast, since converting a double beyond the integer's range is
  // undefined.
  if (capacity > std::numeric_limits<AudioFrameCount>::max()) throw AudioConverterError::failedToCreateBuffer();
  std::vector<float> result;
  result.reserve(static_cast<std::size_t>(capacity));
  const ConverterInputBlock input = oneShotInput(buffer);

  // Each pass converts into a fresh buffer and appends what was produced. All passes share one
  // input block, so after the first delivery the converter is told that the stream has ended and
  // can flush its remaining frames.
  auto runPass = [&](AudioFrameCount frames) {
    auto output = AudioPCMBuffer::create(outputFormat, frames);
    if (!output) throw AudioConverterError::failedToCreateBuffer();
    std::string error;
    const ConverterOutputStatus status = converter->convert(*output, &error, input);
    if (status == ConverterOutputStatus::error) {
      // An empty message becomes no message, which the error text shows as "Unknown error".
      throw AudioConverterError::conversionFailed(error.empty() ? std::nullopt : std::optional(error));
    }
    appendFirstChannel(result, *output);
    return status;
  };
  // The first pass is sized for the whole expected result, but the converter may still hold frames
  // back. Its status is ignored, so at least one drain pass follows, and draining stops only at
  // the end of the stream or on a thrown error. Leaving the loop out could lose the tail of the
  // audio.
  runPass(static_cast<AudioFrameCount>(capacity));
  while (runPass(drainFrames) != ConverterOutputStatus::endOfStream) {
  }

  if (debug_) {
    logger_.debug(
        "Audio conversion: " + std::to_string(buffer.frameLength()) + " samples → " + std::to_string(result.size()) +
        " samples, ratio: " + describe(static_cast<double>(result.size()) / static_cast<double>(buffer.frameLength())));
  }
  return result;
}

// Averages the channels of each frame into mono, then interpolates linearly between neighbouring
// mono samples. Mixing first means the rate change runs once and not once per channel. Equal rates
// return the mix as it is.
std::vector<float> AudioConverter::linearResample(const AudioPCMBuffer& buffer, const AudioFormat& outputFormat) const {
  float* const* planes = buffer.floatChannelData();
  if (planes == nullptr) throw AudioConverterError::failedToCreateBuffer();
  const std::size_t channelCount = buffer.format().channelCount;
  const bool interleaved = buffer.format().interleaved;
  const std::size_t n = buffer.frameLength();
  const float scale = 1.0f / static_cast<float>(channelCount);
  std::vector<float> mono(n);
  for (std::size_t i = 0; i < n; ++i) {
    float sum = 0;
    // Interleaved data lies in plane 0 frame by frame: with 4 channels, channel 1 of frame 2 is at
    // index 2 * 4 + 1 = 9. Otherwise each channel has its own plane.
    for (std::size_t c = 0; c < channelCount; ++c) sum += interleaved ? planes[0][i * channelCount + c] : planes[c][i];
    mono[i] = sum * scale;
  }
  const double inputRate = buffer.format().sampleRate;
  const double outputRate = outputFormat.sampleRate;
  if (debug_) {
    logger_.debug("Manual resampling: " + std::to_string(channelCount) + " channels → mono, " + describe(inputRate) +
                  "Hz → " + describe(outputRate) + "Hz");
  }
  if (inputRate == outputRate) return mono;

  // Input frames per output frame. From 48000 Hz to 16000 Hz it is 3, so 10 input frames give 3
  // outputs, read at positions 0, 3 and 6. The length is rounded down.
  const double ratio = inputRate / outputRate;
  std::vector<float> out(static_cast<std::size_t>(static_cast<double>(n) / ratio), 0.0f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double position = ratio * static_cast<double>(i);
    const auto index = static_cast<std::size_t>(position);
    // How far the position lies past its left neighbour. From 44100 Hz to 16000 Hz, output 1 falls
    // at 2.75625, so it takes 0.24375 of sample 2 and 0.75625 of sample 3.
    const auto fraction = static_cast<float>(position - static_cast<double>(index));
    if (index + 1 < n) {
      out[i] = (1 - fraction) * mono[index] + mono[index + 1] * fraction;
    } else if (index < n) {
      // The last input sample has no right neighbour to blend with, so it is used alone.
      out[i] = mono[index];
    }
  }
  return out;
}

// Brings a buffer to mono float at its own rate. A buffer already in that format is copied
// directly, and an empty one returns before any converter is made.
std::vector<float> AudioConverter::extractMonoFloat32(const AudioPCMBuffer& buffer) const {
  if (buffer.frameLength() == 0) return {};
  const AudioFormat& format = buffer.format();
  std::vector<float> out;
  if (format == AudioFormat::standard(format.sampleRate, 1)) {
    appendFirstChannel(out, buffer);
    return out;
  }
  const AudioFormat mono = AudioFormat::standard(format.sampleRate, 1);
  if (!mono.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
  auto converter = AudioFormatConverter::create(format, mono);
  if (!converter) throw AudioConverterError::failedToCreateConverter();
  // The rate stays the same, so the input's capacity is enough for the output and a single pass is
  // made.
  auto output = AudioPCMBuffer::create(mono, buffer.frameCapacity());
  if (!output) throw AudioConverterError::failedToCreateBuffer();
  std::string error;
  if (converter->convert(*output, &error, oneShotInput(buffer)) == ConverterOutputStatus::error) {
    throw AudioConverterError::conversionFailed(error.empty() ? std::nullopt : std::optional(error));
  }
  appendFirstChannel(out, *output);
  return out;
}

// Reads the file block by block, reduces each block to mono at the file's rate, and resamples the
// collected whole in one go. Resampling each block separately would restart the filter at every
// block boundary.
std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& path) const {
  // Only regular files at rates audio files use get this far (platform::audio::AudioFile).
  AudioFile file = AudioFile::openForReading(path);
  const AudioFormat& format = file.processingFormat();
  const auto length = static_cast<double>(file.length());
  // The same estimate that convertBuffer uses for its capacity. Equal rates need no resampling, so
  // nothing is added for it.
  const double resultLength = format.sampleRate == targetFormat_.sampleRate
                                  ? 0
                                  : std::ceil(length * targetFormat_.sampleRate / format.sampleRate);
  // Guards the casts to AudioFrameCount below, which would otherwise cut a long file's length
  // short.
  if (file.length() > std::numeric_limits<AudioFrameCount>::max() ||
      resultLength > std::numeric_limits<AudioFrameCount>::max())
    throw AudioConverterError::failedToCreateBuffer();
  // The file as mono samples and the resampled result live at once.
  requireMemoryFor(path, length + resultLength, logger_);

  try {
    // Blocks of at least one second, but never larger than the file.
    const auto blockFrames = static_cast<AudioFrameCount>(
        std::clamp<double>(std::max<double>(4096, std::floor(format.sampleRate)), 1, std::max<double>(1, length)));
    // At 44100 Hz a long file is read 44100 frames at a time and a 10000-frame file in one block
    // of 10000. An empty file still gets a block of one frame.
    auto block = AudioPCMBuffer::create(format, blockFrames);
    if (!block) throw AudioConverterError::failedToCreateBuffer();
    // The whole file as mono samples, held in a buffer that the resampler reads in place.
    auto samples = AudioPCMBuffer::create(AudioFormat::standard(format.sampleRate, 1),
                                          static_cast<AudioFrameCount>(file.length()));
    if (!samples) throw AudioConverterError::failedToCreateBuffer();
    float* collected = samples->floatChannelData()[0];
    AudioFrameCount count = 0;
    while (file.framePosition() < file.length()) {
      const auto frames =
          static_cast<AudioFrameCount>(std::min<std::int64_t>(file.length() - file.framePosition(), blockFrames));
      // A failing read throws, also after earlier blocks: a half-read file must not
      // pass for the whole recording.
      file.read(*block, frames);
      // A read that delivers nothing would leave the position where it is, and the loop would
      // never end.
      if (block->frameLength() == 0) break;
      const std::vector<float> mono = extractMonoFloat32(*block);
      // Capped at the room left, so the copy stays inside the buffer even if the blocks yield more
      // samples than the file's stated length.
      const std::size_t take = std::min<std::size_t>(mono.size(), samples->frameCapacity() - count);
      std::memcpy(collected + count, mono.data(), take * sizeof(float));
      count += static_cast<AudioFrameCount>(take);
    }
    // The count may be below the file's stated length when reading ended early, so the valid
    // length comes from what was collected.
    samples->setFrameLength(count);
    replaceNonFiniteSamples(collected, count);
    // No samples give an empty result, before a converter is set up for nothing.
    if (count == 0) return {};
    if (format.sampleRate != targetFormat_.sampleRate) {
      return convertBuffer(*samples, AudioFormat::standard(targetFormat_.sampleRate, 1));
    }
    return std::vector<float>(collected, collected + count);
  } catch (const std::bad_alloc&) {
    // Lets callers handle one error type when a buffer or vector here cannot be allocated.
    throw AudioConverterError::failedToCreateBuffer();
  }
}

// Copies the sample buffer's PCM data into a new buffer of the same format. A missing description
// and an invalid one raise different errors, and zero samples give an empty buffer without a copy
// call.
std::unique_ptr<AudioPCMBuffer> AudioConverter::extractAVAudioPCMBuffer(const SampleBuffer& sampleBuffer) const {
  const auto& description = sampleBuffer.formatDescription();
  if (!description) throw AudioConverterError::sampleBufferFormatMissing();
  if (!description->isValid()) throw AudioConverterError::failedToCreateSourceFormat();
  const std::int64_t n = sampleBuffer.numSamples();
  if (n > std::numeric_limits<AudioFrameCount>::max()) throw AudioConverterError::failedToCreateBuffer();
  auto buffer = AudioPCMBuffer::create(*description, static_cast<AudioFrameCount>(n));
  if (!buffer) throw AudioConverterError::failedToCreateBuffer();
  buffer->setFrameLength(static_cast<AudioFrameCount>(n));
  if (n > 0) {
    const std::int32_t status = sampleBuffer.copyPCMData(0, n, *buffer);
    if (status != SampleBuffer::statusOK) throw AudioConverterError::sampleBufferCopyFailed(status);
  }
  return buffer;
}

// The extracted buffer belongs to this call, so non-finite samples are replaced in place without
// the extra copy that resampleBuffer may need. It goes through convertBuffer even when the format
// already matches the target.
std::vector<float> AudioConverter::resampleSampleBuffer(const SampleBuffer& sampleBuffer) const {
  const auto buffer = extractAVAudioPCMBuffer(sampleBuffer);
  replaceNonFiniteSamples(*buffer);
  return convertBuffer(*buffer, targetFormat_);
}

}  // namespace corvane
