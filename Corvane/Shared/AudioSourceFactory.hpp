#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"

namespace platform::audio {
class AudioFile;
class AudioFormatConverter;
}  // namespace platform::audio

namespace corvane {

class AudioSourceError : public std::exception {
 public:
  enum class Kind { processingFailed };

  static AudioSourceError processingFailed(std::string message) { return AudioSourceError(std::move(message)); }
  // "Failed to allocate <kind in lower case> buffer (<frames> frames)".
  static AudioSourceError failedToAllocateBuffer(const std::string& kind, std::uint64_t requestedFrames);

  Kind kind() const { return Kind::processingFailed; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  explicit AudioSourceError(std::string message);
  std::string message_;
  std::string description_;
};

// Decodes an audio file block by block into a raw temporary file of mono floats
// at a target rate and maps it: long recordings are converted once and then read
// without a second decoded copy in memory.
class AudioSourceFactory {
 public:
  struct Result {
    DiskBackedAudioSampleSource source;
    double loadDuration;  // seconds, the whole call
  };

  // The temporary file belongs to the returned source: call its `cleanup`. On
  // failure nothing is left behind. Throws AudioSourceError only.
  Result makeDiskBackedSource(const std::filesystem::path& from, int targetSampleRate) const;

 private:
  // "corvane-streaming-<UUID>.raw" in the temporary directory.
  static std::filesystem::path makeTemporaryURL();
  std::int64_t streamConvert(platform::audio::AudioFile& audioFile, platform::audio::AudioFormatConverter& converter,
                             int handle) const;

  AppLogger logger_{"AudioSourceFactory"};
};

}  // namespace corvane
