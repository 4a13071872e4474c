/*
 * Streams 16-bit PCM into a WAV file and keeps its header close to the truth while the recording
 * runs. dataBytes_ drives it all: it grows only after a complete write, it gives the offset of the
 * next append, and it is the value put in the header's size fields. Failed appends leave it alone
 * and go through the loss bookkeeping, which decides what is logged. A writer ends by finish or
 * abandon, whichever comes first; repairSizes works separately, on a file left behind by an
 * earlier run.
 */
#include "apps/Vesk/meetings/WavStreamWriter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "apps/Vesk/VeskLog.hpp"
#include "apps/Vesk/meetings/MeetingCaptureError.hpp"
#include "apps/Vesk/shared/TextUtilities.hpp"
#include "platform/system/ByteCountText.hpp"
#include "platform/system/RegularFile.hpp"

namespace vesk {
namespace {

// Shifting the value out byte by byte gives the format's little-endian order on any host: 36 in
// four bytes becomes 24 00 00 00 in hex.
void putLE(std::byte* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// Writes all of `bytes` at `offset`; false with errno set on failure.
bool writeAllAt(int fd, const std::byte* bytes, std::size_t size, off_t offset) {
  // pwrite may take only part of the block, so the loop moves on by what was written; a call
  // interrupted by a signal is simply repeated.
  while (size > 0) {
    ssize_t written = ::pwrite(fd, bytes, size, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this a write that takes nothing would loop forever; errno is set because callers
    // report it.
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

std::uint32_t getLE(const std::byte* at, int bytes) {
  std::uint32_t value = 0;
  // Starts at the highest byte, so the bytes 80 3E (hex) give 0x3E80, which is 16000.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(at[i]);
  return value;
}

}  // namespace

std::string posixErrorText(int error) {
  return std::string(std::strerror(error)) + " (POSIX error " + std::to_string(error) + ")";
}

// The channel count must not be zero, as it divides the limit. Rounding down to whole frames turns
// the default 4294967259 into 4294967256 for stereo, so a full file still ends on a frame
// boundary.
WavStreamWriter::WavStreamWriter(std::filesystem::path url, std::uint16_t channels, std::uint32_t sampleRate,
                                 Limits limits)
    : url_(std::move(url)),
      bytesPerFrame_(channels * 2u),
      sampleRate_(sampleRate),
      maxDataBytes_(limits.maxDataBytes / (channels * 2u) * (channels * 2u)),
      headerRefreshBytes_(limits.headerRefreshBytes) {
  // O_EXCL: an earlier recording of the same name is never overwritten.
  fd_ = ::open(url_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) throw MeetingCaptureError::fileCreationFailed(url_.string() + ": " + posixErrorText(errno));
  std::array<std::byte, headerBytes> header{};
  auto text = [&](int at, const char* four) { std::memcpy(header.data() + at, four, 4); };
  text(0, "RIFF");
  // The RIFF size counts what follows its own field: the 44 header bytes less the first 8, with no
  // data yet.
  putLE(header.data() + 4, 36, 4);
  text(8, "WAVE");
  text(12, "fmt ");
  putLE(header.data() + 16, 16, 4);
  putLE(header.data() + 20, 1, 2);
  putLE(header.data() + 22, channels, 2);
  putLE(header.data() + 24, sampleRate, 4);
  putLE(header.data() + 28, sampleRate * channels * 2u, 4);
  putLE(header.data() + 32, channels * 2u, 2);
  putLE(header.data() + 34, 16, 2);
  text(36, "data");
  putLE(header.data() + 40, 0, 4);
  if (!writeAllAt(fd_, header.data(), header.size(), 0)) {
    // errno is saved before close can change it. The descriptor must be closed here, since the
    // destructor does not run when the constructor throws.
    int error = errno;
    ::close(fd_);
    fd_ = -1;
    closed_ = true;
    throw MeetingCaptureError::fileCreationFailed(url_.string() + ": " + posixErrorText(error));
  }
}

WavStreamWriter::~WavStreamWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void WavStreamWriter::append(std::span<const std::int16_t> samples) {
  if (closed_ || full_ || samples.empty()) return;
  std::uint64_t bytes = samples.size() * 2;
  if (dataBytes_ + bytes > maxDataBytes_) {
    // Takes only the whole frames that still fit: with a limit of 1000 bytes, 900 written and 200
    // offered, 100 go in. This can be zero, which is why the write below is conditional.
    bytes = (maxDataBytes_ - dataBytes_) / bytesPerFrame_ * bytesPerFrame_;
    full_ = true;
    veskLog("meeting: WARNING — the recording reached the size limit of the WAV format (" +
            platform::system::byteCountText(maxDataBytes_) + " of audio); it ends here.");
  }
  if (bytes > 0) {
    std::vector<std::byte> block(bytes);
    for (std::size_t i = 0; i < bytes / 2; ++i) {
      auto value = static_cast<std::uint16_t>(samples[i]);
      block[2 * i] = static_cast<std::byte>(value & 0xFF);
      block[2 * i + 1] = static_cast<std::byte>(value >> 8);
    }
    // At the end of what was written successfully: a failed append leaves at most
    // a partial tail there, which the next append overwrites.
    if (!writeAllAt(fd_, block.data(), block.size(), headerBytes + static_cast<off_t>(dataBytes_))) {
      // dataBytes_ stays as it was, so the next append starts at the same offset. The header
      // refresh is skipped as well.
      return writeFailed(errno, bytes / bytesPerFrame_);
    }
    // Must come before dataBytes_ grows, because writtenAgain takes its current value as the place
    // where the new run begins.
    if (writeFailure_) writtenAgain(bytes);
    dataBytes_ += static_cast<std::uint32_t>(bytes);
  }
  // The sizes are written after the data they describe, so the header never declares frames that
  // were not written. Reaching the limit forces a refresh, as no later append will get this far.
  if (dataBytes_ - refreshedAt_ >= headerRefreshBytes_ || full_) {
    // A failed refresh is tried again a second later, and at the end.
    if (writeSizes()) refreshedAt_ = dataBytes_;
  }
}

// lostFrames_ counts over the whole recording, while lostInFailure_ starts afresh after each
// recovery. Any failure also breaks the current run of good writes. The same errno again stays
// silent; a different one is logged anew.
void WavStreamWriter::writeFailed(int error, std::uint64_t frames) {
  lostFrames_ += frames;
  lostInFailure_ += frames;
  writtenSinceFailure_ = 0;
  if (writeFailure_ == error) return;
  writeFailure_ = error;
  veskLog("meeting: WARNING — the recording " + url_.string() + " cannot be written (" + posixErrorText(error) +
          "): the audio from " + positionText(dataBytes_) +
          " on is lost until it can be written again (Vesk keeps trying).");
}

// Recovery needs an unbroken second of audio: at 16 kHz stereo that is 64000 bytes, or ten appends
// of 6400. A failure in between sets the count back to zero, and the failure stays reported until
// the threshold is met.
void WavStreamWriter::writtenAgain(std::uint64_t bytes) {
  if (writtenSinceFailure_ == 0) runStart_ = dataBytes_;
  writtenSinceFailure_ += bytes;
  if (writtenSinceFailure_ < static_cast<std::uint64_t>(sampleRate_) * bytesPerFrame_) return;
  veskLog("meeting: the recording " + url_.string() + " is written again from " + positionText(runStart_) + " on; " +
          formatted("%.1f s", static_cast<double>(lostInFailure_) / sampleRate_) +
          " of audio before that could not be written (" + posixErrorText(*writeFailure_) + ").");
  writeFailure_.reset();
  lostInFailure_ = 0;
  writtenSinceFailure_ = 0;
}

// At 16 kHz stereo, 3840000 bytes are 960000 frames, so 60 seconds and "01:00". Minutes are not
// carried into hours.
std::string WavStreamWriter::positionText(std::uint64_t bytes) const {
  const auto seconds = static_cast<long long>(bytes / bytesPerFrame_ / sampleRate_);
  return formatted("%02lld:%02lld", seconds / 60, seconds % 60);
}

// Both fields are written at fixed offsets with pwrite, so the refresh does not disturb where
// audio goes next. The additions fit in 32 bits because the default limit leaves room for the 36.
bool WavStreamWriter::writeSizes() {
  std::array<std::byte, 4> riffSize{}, dataSize{};
  putLE(riffSize.data(), dataBytes_ + 36, 4);
  putLE(dataSize.data(), dataBytes_, 4);
  return writeAllAt(fd_, riffSize.data(), 4, 4) && writeAllAt(fd_, dataSize.data(), 4, 40);
}

void WavStreamWriter::finish() {
  if (closed_) return;
  closed_ = true;
  // Drops the partial tail a failed append may have left behind.
  bool ok = ::ftruncate(fd_, headerBytes + static_cast<off_t>(dataBytes_)) == 0 && writeSizes();
  // Kept now because the close in the failure branch may overwrite errno. Each path closes the
  // descriptor exactly once, and the first error is the one logged.
  int error = errno;
  if (ok && ::close(fd_) != 0) {
    ok = false;
    error = errno;
  } else if (!ok) {
    ::close(fd_);
  }
  fd_ = -1;
  if (!ok) veskLog("meeting: WARNING — could not patch/close the WAV header: " + posixErrorText(error));
}

std::expected<WavStreamWriter::Repair, std::string> WavStreamWriter::repairSizes(const std::filesystem::path& url) {
  auto file = platform::system::RegularFile::open(url, true);
  if (!file) return std::unexpected(file.error().reason);
  std::array<std::byte, headerBytes> header{};
  // The size test also protects the subtractions of headerBytes further down, which would wrap
  // around for a shorter file.
  if (file->size() < headerBytes || ::pread(file->descriptor(), header.data(), headerBytes, 0) != headerBytes) {
    return std::unexpected(std::string("it is shorter than a recording's header"));
  }
  const auto is = [&](int at, const char* four) { return std::memcmp(header.data() + at, four, 4) == 0; };
  Repair repair;
  repair.bytesPerFrame = getLE(header.data() + 32, 2);
  repair.sampleRate = getLE(header.data() + 24, 4);
  // Only the exact layout the constructor writes is accepted. The frame size is a divisor below,
  // so zero has to be turned away here.
  if (!is(0, "RIFF") || !is(8, "WAVE") || !is(12, "fmt ") || getLE(header.data() + 16, 4) != 16 ||
      getLE(header.data() + 20, 2) != 1 || !is(36, "data") || repair.bytesPerFrame == 0 || repair.sampleRate == 0) {
    return std::unexpected(std::string("its header is not that of a recording"));
  }
  repair.declaredBefore = getLE(header.data() + 40, 4);
  const std::uint64_t maxData = (0xFFFFFFFFull - 36) / repair.bytesPerFrame * repair.bytesPerFrame;
  const std::uint64_t held = std::min(file->size() - headerBytes, maxData);
  repair.dataBytes = static_cast<std::uint32_t>(held / repair.bytesPerFrame * repair.bytesPerFrame);
  // With 4-byte frames, 10 bytes after the header give 8 bytes of data and a tail of 2 to cut. A
  // file larger than the format can describe is not truncated; its header just declares the
  // maximum.
  const bool partialFrame = file->size() - headerBytes < maxData && held != repair.dataBytes;
  // A file whose two sizes already match is not written to at all.
  if (repair.dataBytes == repair.declaredBefore && getLE(header.data() + 4, 4) == repair.dataBytes + 36 &&
      !partialFrame) {
    return repair;
  }
  std::array<std::byte, 4> riffSize{}, dataSize{};
  putLE(riffSize.data(), repair.dataBytes + 36, 4);
  putLE(dataSize.data(), repair.dataBytes, 4);
  // The steps stop at the first failure, so errno belongs to the one that failed. fsync makes
  // success mean that the repair has been handed to the disk.
  if ((partialFrame && ::ftruncate(file->descriptor(), headerBytes + static_cast<off_t>(repair.dataBytes)) != 0) ||
      !writeAllAt(file->descriptor(), riffSize.data(), 4, 4) ||
      !writeAllAt(file->descriptor(), dataSize.data(), 4, 40) || ::fsync(file->descriptor()) != 0) {
    return std::unexpected("it cannot be written: " + posixErrorText(errno));
  }
  return repair;
}

// After finish this does nothing, so a completed recording is not deleted; after this, append and
// finish do nothing either.
void WavStreamWriter::abandon() {
  if (closed_) return;
  closed_ = true;
  ::close(fd_);
  fd_ = -1;
  std::error_code ignored;
  std::filesystem::remove(url_, ignored);
}

}  // namespace vesk
