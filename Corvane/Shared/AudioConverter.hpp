#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane/Shared/AppLogger.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"
#include "platform/audio/SampleBuffer.hpp"

namespace corvane {

class AudioConverterError : public std::exception {
 public:
  enum class Kind {
    conversionFailed,
    sampleBufferCopyFailed,
    failedToCreateConverter,
    failedToCreateBuffer,
    sampleBufferFormatMissing,
    failedToCreateSourceFormat,
  };

  // `underlying`: the description of the converter's own error, when it gave one.
  static AudioConverterError conversionFailed(std::optional<std::string> underlying);
  static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
  static AudioConverterError failedToCreateConverter() { return AudioConverterError(Kind::failedToCreateConverter); }
  static AudioConverterError failedToCreateBuffer() { return AudioConverterError(Kind::failedToCreateBuffer); }
  static AudioConverterError sampleBufferFormatMissing() {
    return AudioConverterError(Kind::sampleBufferFormatMissing);
  }
  static AudioConverterError failedToCreateSourceFormat() {
    return AudioConverterError(Kind::failedToCreateSourceFormat);
  }

  Kind kind() const { return kind_; }
  const std::optional<std::string>& underlyingError() const { return underlying_; }
  std::int32_t status() const { return status_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  explicit AudioConverterError(Kind kind, std::optional<std::string> underlying = std::nullopt,
                               std::int32_t status = 0);

  Kind kind_;
  std::optional<std::string> underlying_;
  std::int32_t status_;
  std::string description_;
};

// Turns files, PCM buffers, float arrays and sample buffers into the library's
// audio contract: 32-bit float, mono, non-interleaved samples at the target rate
// (16 kHz unless made for another). NaN input samples become 0 and infinite ones
// full scale before any conversion (see FiniteSamples.hpp). Holds no mutable
// state, so one converter may serve several threads; every call builds its own
// platform converter.
class AudioConverter {
 public:
  // Without a format: 32-bit float, 16,000 Hz, one channel, non-interleaved.
  explicit AudioConverter(std::optional<platform::audio::AudioFormat> targetFormat = std::nullopt, bool debug = false);
  // The same format at `sampleRate` (positive and finite).
  explicit AudioConverter(double sampleRate, bool debug = false);

  const platform::audio::AudioFormat& targetFormat() const { return targetFormat_; }

  // The whole file, mixed down to mono and resampled to the target rate. File
  // errors (platform::audio::AudioFileError: also what is not a regular file, or a
  // rate no audio file uses) pass through unchanged, also when they happen after
  // some blocks were read. A file whose samples and result cannot both be held in
  // the memory available fails with failedToCreateBuffer before it is read: long
  // recordings belong in AudioSourceFactory's disk-backed source.
  std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
  std::vector<float> resampleBuffer(const platform::audio::AudioPCMBuffer& buffer) const;
  // Mono samples at `sourceSampleRate` to the target rate; returned as they are
  // when empty or already at the target rate.
  std::vector<float> resample(std::vector<float> samples, double sourceSampleRate) const;
  std::vector<float> resampleSampleBuffer(const platform::audio::SampleBuffer& sampleBuffer) const;
  // A PCM buffer holding a copy of the sample buffer's audio in its own format.
  std::unique_ptr<platform::audio::AudioPCMBuffer> extractAVAudioPCMBuffer(
      const platform::audio::SampleBuffer& sampleBuffer) const;

 private:
  bool isTargetFormat(const platform::audio::AudioFormat& format) const { return format == targetFormat_; }
  std::vector<float> convertBuffer(const platform::audio::AudioPCMBuffer& buffer,
                                   const platform::audio::AudioFormat& outputFormat) const;
  std::vector<float> linearResample(const platform::audio::AudioPCMBuffer& buffer,
                                    const platform::audio::AudioFormat& outputFormat) const;
  std::vector<float> resampleWithAVAudio(const std::vector<float>& samples, double sourceRate,
                                         double destinationRate) const;
  std::vector<float> extractMonoFloat32(const platform::audio::AudioPCMBuffer& buffer) const;

  AppLogger logger_{"AudioConverter"};
  platform::audio::AudioFormat targetFormat_;
  bool debug_;
};

}  // namespace corvane
