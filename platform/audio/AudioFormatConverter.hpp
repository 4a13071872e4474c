#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

namespace platform::audio {

enum class SampleRateConverterAlgorithm { normal, mastering, minimumPhase };

enum class ConverterInputStatus { haveData, noDataNow, endOfStream };
enum class ConverterOutputStatus { haveData, inputRanDry, endOfStream, error };

// Asked for input during `convert`: sets the status and, with `haveData`, returns
// a buffer in the converter's input format that stays valid and unchanged until
// the next request, also across `convert` calls (it may be read in place). The
// packet count is a hint.
using ConverterInputBlock = std::function<const AudioPCMBuffer*(AudioFrameCount packets, ConverterInputStatus& status)>;

// A pull converter between two PCM formats: sample type, layout, channel count
// (mix-down to mono by averaging, mono copied to every channel, equal counts kept)
// and sample rate (libsoxr; the mastering algorithm or the highest quality selects
// its very-high-quality filter). State carries across `convert` calls until the
// input reports its end and the resampler has been drained.
class AudioFormatConverter {
 public:
  static constexpr int maxQuality = 127;

  // Nothing when either format is invalid, the output is not 32-bit float, or
  // the channel counts cannot be mapped.
  static std::unique_ptr<AudioFormatConverter> create(const AudioFormat& input, const AudioFormat& output);
  ~AudioFormatConverter();

  const AudioFormat& inputFormat() const { return input_; }
  const AudioFormat& outputFormat() const { return output_; }

  // Take effect when the next stream starts (at creation or after `reset`).
  SampleRateConverterAlgorithm sampleRateConverterAlgorithm = SampleRateConverterAlgorithm::normal;
  int sampleRateConverterQuality = 96;

  // Fills `output` (from frame 0) as far as input allows. Returns `haveData` when
  // it filled the buffer, `inputRanDry` when the input had nothing now,
  // `endOfStream` (possibly with frames) once everything has come out, or `error`
  // with `error` set.
  ConverterOutputStatus convert(AudioPCMBuffer& output, std::string* error, const ConverterInputBlock& input);

  // Forgets buffered input and the end of stream, for a new stream.
  void reset();

 private:
  AudioFormatConverter(const AudioFormat& input, const AudioFormat& output);
  bool sameRate() const { return input_.sampleRate == output_.sampleRate; }
  // Makes the block's frames the current input run: read in place when they are
  // already in the output's sample type and channel layout, else mapped into
  // `staged_`.
  void stage(const AudioPCMBuffer& block);
  void deliver(AudioPCMBuffer& output, const float* interleaved, std::size_t frames);
  bool ensureResampler(std::string* error);

  AudioFormat input_;
  AudioFormat output_;
  void* resampler_ = nullptr;  // soxr_t, owned
  // The current input run, interleaved in the output's channels: the caller's
  // block or `staged_`. New input is asked for only once it is consumed.
  const float* pending_ = nullptr;
  std::size_t pendingFrames_ = 0;
  std::size_t pendingOffset_ = 0;
  std::vector<float> staged_;
  std::vector<float> scratch_;
  bool inputEnded_ = false;
  bool drained_ = false;
};

}  // namespace platform::audio
