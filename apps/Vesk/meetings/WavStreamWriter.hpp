#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vesk {

// Writes a meeting recording as it is made: a 44-byte RIFF/WAVE header for 16-bit
// PCM, then the interleaved frames, appended as they come. The two size fields are
// brought up to date about once a second of audio and when the file is finished,
// so a process that dies mid-recording leaves a file that reads up to its last
// refresh. Appends go to the end of the frames written so far: a write that fails
// half-way is overwritten by the next one and cut off at the end, so the frames
// never slip out of step. The format's 32-bit sizes bound a file at about 4 GiB;
// appends past that are refused and the writer reports itself full. An append that
// cannot be written (a full disk) is lost: the writer says so once, counts what it
// loses and tries each later append again. The file counts as written again once a
// second of audio has gone in since the last failure (a disk at the edge of full takes
// a small append now and then), and the writer says so.
//
// No lock: appends come from one thread at a time, and creation, `finish` and
// `abandon` never overlap them.
class WavStreamWriter {
 public:
  static constexpr std::uint32_t headerBytes = 44;

  struct Limits {
    // Data bytes the file may hold (rounded down to whole frames); the default is
    // what the format's size fields can describe.
    std::uint64_t maxDataBytes = 0xFFFFFFFFull - 36;
    // Data bytes between two refreshes of the header during recording.
    std::uint32_t headerRefreshBytes = 64000;
  };

  // Creates the file (never over an existing one), opens it and writes the header
  // with both sizes 0. Throws MeetingCaptureError::fileCreationFailed with the path
  // and the cause; a file created before the failure stays.
  WavStreamWriter(std::filesystem::path url, std::uint16_t channels, std::uint32_t sampleRate, Limits limits);
  WavStreamWriter(std::filesystem::path url, std::uint16_t channels, std::uint32_t sampleRate)
      : WavStreamWriter(std::move(url), channels, sampleRate, Limits{}) {}
  // Closes a file that was neither finished nor abandoned, as last refreshed.
  ~WavStreamWriter();
  WavStreamWriter(const WavStreamWriter&) = delete;
  WavStreamWriter& operator=(const WavStreamWriter&) = delete;

  const std::filesystem::path& url() const { return url_; }
  std::uint32_t dataBytes() const { return dataBytes_; }
  // The size limit was reached: nothing more will be written.
  bool isFull() const { return full_; }
  // Why appends could not be written (errno), until a second of audio has been
  // written since the last that failed.
  std::optional<int> writeFailure() const { return writeFailure_; }
  // The frames of every append that could not be written.
  std::uint64_t lostFrames() const { return lostFrames_; }

  // What a recording that was never finished (its process died) holds, once its
  // header says so: the sizes are set from the whole frames the file really has and
  // a partial frame at its end is cut off. Returns the data bytes the header now
  // declares; the error says why the file was left as it is (not a recording of
  // this layout, or it cannot be written).
  struct Repair {
    std::uint32_t dataBytes = 0;
    std::uint32_t declaredBefore = 0;
    std::uint32_t bytesPerFrame = 4;
    std::uint32_t sampleRate = 16000;
  };
  static std::expected<Repair, std::string> repairSizes(const std::filesystem::path& url);

  // Appends whole interleaved frames; a failure is logged (once, until the file is
  // written again) and the recording goes on.
  void append(std::span<const std::int16_t> samples);
  // Writes the final sizes and closes; failures are logged, never thrown.
  void finish();
  // Closes and deletes the file: for a recording that failed to start.
  void abandon();

 private:
  bool writeSizes();
  void writeFailed(int error, std::uint64_t frames);
  void writtenAgain(std::uint64_t bytes);
  // "mm:ss" into the recording at `bytes` of data.
  std::string positionText(std::uint64_t bytes) const;

  std::filesystem::path url_;
  int fd_ = -1;
  std::uint32_t dataBytes_ = 0;
  std::uint32_t bytesPerFrame_;
  std::uint32_t sampleRate_;
  std::uint64_t maxDataBytes_;
  std::uint32_t headerRefreshBytes_;
  std::uint32_t refreshedAt_ = 0;
  bool closed_ = false;
  bool full_ = false;
  std::optional<int> writeFailure_;
  std::uint64_t lostFrames_ = 0;
  // Since appends began to fail: the frames lost, the bytes written since the last
  // failure, and where those begin.
  std::uint64_t lostInFailure_ = 0;
  std::uint64_t writtenSinceFailure_ = 0;
  std::uint64_t runStart_ = 0;
};

// The text of a system error for the log: "No space left on device (POSIX error 28)".
std::string posixErrorText(int error);

}  // namespace vesk
