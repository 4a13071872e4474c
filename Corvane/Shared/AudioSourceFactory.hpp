#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "Corvane/Shared/AppLogger.hpp"
#include "Corvane/Shared/AudioSampleSource.hpp"
#include "Corvane/Shared/FamilyError.hpp"

namespace platform::audio {
class AudioFile;
class AudioFormatConverter;
}  // namespace platform::audio

namespace corvane {

enum class AudioSourceErrorKind { processingFailed };

// "Processing failed: <message>".
std::string describe(AudioSourceErrorKind kind, const std::string& message);

class AudioSourceError : public FamilyError<AudioSourceErrorKind> {
  using FamilyError::FamilyError;

 public:
  static AudioSourceError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }
  // "Failed to allocate <kind in lower case> buffer (<frames> frames)".
  static AudioSourceError failedToAllocateBuffer(const std::string& kind, std::uint64_t requestedFrames);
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

  // The temporary file is unlinked once open and lives as long as the returned
  // source's mapping (call its `cleanup` all the same). On failure, or when the
  // process dies, nothing is left behind. Throws AudioSourceError only.
  Result makeDiskBackedSource(const std::filesystem::path& from, int targetSampleRate) const;

 private:
  // "corvane-streaming-<UUID>.raw" in the temporary directory.
  static std::filesystem::path makeTemporaryURL();
  std::int64_t streamConvert(platform::audio::AudioFile& audioFile, platform::audio::AudioFormatConverter& converter,
                             int handle) const;

  AppLogger logger_{"AudioSourceFactory"};
};

}  // namespace corvane
