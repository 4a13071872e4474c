#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioPCMBuffer.hpp"

namespace platform::audio {

// A file that cannot be opened, read or written; what() names the file and the cause.
class AudioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class AudioFileType { wav, flac, ogg };
enum class AudioFileEncoding { pcmU8, pcm16, pcm24, pcm32, float32, vorbis };

struct AudioFileSettings {
  AudioFileType type = AudioFileType::wav;
  AudioFileEncoding encoding = AudioFileEncoding::pcm16;
  double sampleRate = 16000;
  std::uint32_t channelCount = 1;
};

// An audio file on disk, read or written block by block through libsndfile (WAV,
// FLAC, Ogg Vorbis, MP3 and the other formats of Debian's build). Reading always
// delivers the processing format: 32-bit float, non-interleaved, at the file's
// own rate and channel count.
class AudioFile {
 public:
  // Sample rates a file is read at: from telephone-grade recordings well below
  // 8 kHz to the fastest studio rates. A header outside them is damaged or hostile,
  // and converting from it would take absurd memory.
  static constexpr int minimumSampleRate = 1000;
  static constexpr int maximumSampleRate = 768000;

  // Throws AudioFileError when the file is missing, unreadable, of unknown length,
  // not a regular file, or at a rate outside the range above.
  static AudioFile openForReading(const std::filesystem::path& path);
  // Creates or truncates the file. Throws AudioFileError.
  static AudioFile createForWriting(const std::filesystem::path& path, const AudioFileSettings& settings);

  AudioFile(AudioFile&& other) noexcept;
  AudioFile& operator=(AudioFile&& other) noexcept;
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;
  ~AudioFile();

  const std::filesystem::path& url() const { return path_; }
  const AudioFormat& processingFormat() const { return processingFormat_; }
  // Frames in the file (reading), or written so far (writing).
  std::int64_t length() const { return length_; }
  std::int64_t framePosition() const { return position_; }
  void setFramePosition(std::int64_t frame);

  // Reads up to `frames` frames (at most the buffer's capacity) from the current
  // position into a buffer of the processing format and sets its frame length;
  // 0 frames at the end. A decoder or I/O failure throws AudioFileError, even
  // after earlier blocks were read.
  void read(AudioPCMBuffer& buffer, AudioFrameCount frames);
  void read(AudioPCMBuffer& buffer) { read(buffer, buffer.frameCapacity()); }

  // Appends the buffer's frames: 32-bit float (either layout) or interleaved
  // 16-bit integers, with the file's channel count. Throws AudioFileError.
  void write(const AudioPCMBuffer& buffer);
  // Flushes and closes; later calls fail. Throws AudioFileError when the final
  // write of the header fails. The destructor closes quietly.
  void close();

 private:
  AudioFile(std::filesystem::path path, void* handle, AudioFormat format, std::int64_t length, bool writable);
  void requireOpen() const;

  std::filesystem::path path_;
  void* handle_ = nullptr;  // SNDFILE*, owned
  AudioFormat processingFormat_;
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
  bool writable_ = false;
  std::vector<float> interleaved_;  // scratch for multi-channel blocks
};

}  // namespace platform::audio
