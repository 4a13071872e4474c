/*
 * Reads and writes audio files block by block through libsndfile, exchanging samples with PCM
 * buffers. The two factory functions validate the file or the settings and pass an open handle to
 * the private constructor. Reading and writing then advance one frame position and keep the length
 * in step with it. The library works on interleaved frames, so planar multi-channel blocks pass
 * through a scratch vector. Closing or moving from an object leaves its handle null, after which
 * reading, writing and seeking throw.
 */
#include "platform/audio/AudioFile.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace platform::audio {
namespace {

SNDFILE* sf(void* handle) { return static_cast<SNDFILE*>(handle); }

// Always throws, so callers use it as a guard without a return after it. Anything they still own,
// such as a descriptor or a handle, must be released before the call.
[[noreturn]] void fail(const std::filesystem::path& path, const std::string& what, const std::string& cause) {
  throw AudioFileError("Cannot " + what + " audio file " + path.string() + ": " + cause);
}

// libsndfile keeps the container and the sample encoding in separate bits of one integer, so the
// two halves are simply combined: FLAC with 24-bit samples is 0x170000 | 0x0003 = 0x170003. Pairs
// that do not fit together are not caught here; createForWriting checks the result.
int sndfileFormat(const AudioFileSettings& settings) {
  int major = SF_FORMAT_WAV;
  switch (settings.type) {
    case AudioFileType::wav:
      major = SF_FORMAT_WAV;
      break;
    case AudioFileType::flac:
      major = SF_FORMAT_FLAC;
      break;
    case AudioFileType::ogg:
      major = SF_FORMAT_OGG;
      break;
  }
  int minor = SF_FORMAT_PCM_16;
  switch (settings.encoding) {
    case AudioFileEncoding::pcmU8:
      minor = SF_FORMAT_PCM_U8;
      break;
    case AudioFileEncoding::pcm16:
      minor = SF_FORMAT_PCM_16;
      break;
    case AudioFileEncoding::pcm24:
      minor = SF_FORMAT_PCM_24;
      break;
    case AudioFileEncoding::pcm32:
      minor = SF_FORMAT_PCM_32;
      break;
    case AudioFileEncoding::float32:
      minor = SF_FORMAT_FLOAT;
      break;
    case AudioFileEncoding::vorbis:
      minor = SF_FORMAT_VORBIS;
      break;
  }
  return major | minor;
}

// Starts at the last byte, the most significant one, and shifts each lower byte in: 80 3E gives
// 0x3E80, which is 16000. The result holds at most four bytes.
std::uint32_t readLE(const unsigned char* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

std::string sampleRateOutOfRange(std::uint64_t rate) {
  return "its sample rate of " + std::to_string(rate) + " Hz is outside the " +
         std::to_string(AudioFile::minimumSampleRate) + " to " + std::to_string(AudioFile::maximumSampleRate) +
         " Hz that audio files use";
}

// What is wrong with a WAVE file's format chunk that the decoder refused with a
// message of its own internals ("SF_INFO struct incomplete"); nothing when the file
// is no WAVE file or its format looks sound.
std::optional<std::string> waveFormatProblem(int descriptor) {
  unsigned char head[4096];
  // pread takes an explicit offset, so the check starts at the beginning of the file wherever the
  // descriptor stands. Only chunks that begin within these 4096 bytes are examined.
  const ssize_t got = ::pread(descriptor, head, sizeof head, 0);
  if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  // Chunks follow the 12-byte RIFF header. Each starts with a 4-byte name and a 4-byte size, and
  // both must lie within the bytes read.
  for (std::size_t at = 12; at + 8 <= static_cast<std::size_t>(got);) {
    const std::uint32_t size = readLE(head + at + 4, 4);
    if (std::memcmp(head + at, "fmt ", 4) == 0) {
      // The fields read below lie in the first 16 bytes of the chunk, so both its declared size
      // and the bytes actually read must cover them.
      if (size < 16 || at + 8 + 16 > static_cast<std::size_t>(got)) return "its format chunk is cut short";
      const unsigned char* format = head + at + 8;
      const std::uint32_t channels = readLE(format + 2, 2);
      const std::uint32_t rate = readLE(format + 4, 4);
      if (channels == 0) return std::string("it declares 0 channels");
      if (rate < static_cast<std::uint32_t>(AudioFile::minimumSampleRate) ||
          rate > static_cast<std::uint32_t>(AudioFile::maximumSampleRate))
        return sampleRateOutOfRange(rate);
      return std::nullopt;
    }
    // Chunks are padded to an even length that their size does not include: a size of 5 advances
    // by 8 + 5 + 1 = 14.
    at += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  return std::nullopt;
}

}  // namespace

AudioFile AudioFile::openForReading(const std::filesystem::path& path) {
  // A FIFO, a device or a socket would block the decoder or never end: only a
  // regular file is read. It is opened without blocking and checked on that very
  // descriptor, and the decoder opens the same file through it.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) fail(path, "open", std::strerror(errno));
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    fail(path, "open", "it is not a regular file");
  }
  SF_INFO info{};
  const std::string same = "/proc/self/fd/" + std::to_string(descriptor);
  SNDFILE* handle = sf_open(same.c_str(), SFM_READ, &info);
  if (handle == nullptr) {
    // The descriptor must still be open here, because the header is inspected through it. Without
    // a handle, libsndfile reports the error of the last failed open when given a null pointer.
    const std::string cause = waveFormatProblem(descriptor).value_or(sf_strerror(nullptr));
    ::close(descriptor);
    fail(path, "open", cause);
  }
  ::close(descriptor);
  if (info.samplerate < minimumSampleRate || info.samplerate > maximumSampleRate) {
    // No AudioFile owns the handle yet, so it has to be closed before the exception leaves.
    sf_close(handle);
    fail(path, "open", sampleRateOutOfRange(static_cast<std::uint64_t>(info.samplerate)));
  }
  const AudioFormat format = AudioFormat::standard(info.samplerate, static_cast<std::uint32_t>(info.channels));
  // A stream whose end cannot be found (a cut-off Ogg file) reports the largest
  // count; reading it would promise audio that is not there.
  if (info.frames == SF_COUNT_MAX || !format.isValid()) {
    sf_close(handle);
    fail(path, "open", "the file's length or format cannot be determined");
  }
  return AudioFile(path, handle, format, info.frames, false);
}

AudioFile AudioFile::createForWriting(const std::filesystem::path& path, const AudioFileSettings& settings) {
  const AudioFormat format = AudioFormat::standard(settings.sampleRate, settings.channelCount);
  if (!format.isValid()) fail(path, "create", "invalid sample rate or channel count");
  SF_INFO info{};
  info.samplerate = static_cast<int>(settings.sampleRate);
  info.channels = static_cast<int>(settings.channelCount);
  info.format = sndfileFormat(settings);
  if (!sf_format_check(&info)) fail(path, "create", "unsupported combination of file type and encoding");
  SNDFILE* handle = sf_open(path.c_str(), SFM_WRITE, &info);
  if (handle == nullptr) fail(path, "create", sf_strerror(nullptr));
  // Float samples beyond full scale clip instead of wrapping around.
  sf_command(handle, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return AudioFile(path, handle, format, 0, true);
}

AudioFile::AudioFile(std::filesystem::path path, void* handle, AudioFormat format, std::int64_t length, bool writable)
    : path_(std::move(path)), handle_(handle), processingFormat_(format), length_(length), writable_(writable) {}

// The source gives up its handle, so only one of the two objects closes the file.
AudioFile::AudioFile(AudioFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      processingFormat_(other.processingFormat_),
      length_(other.length_),
      position_(other.position_),
      writable_(other.writable_),
      interleaved_(std::move(other.interleaved_)) {}

AudioFile& AudioFile::operator=(AudioFile&& other) noexcept {
  // Without this check, assigning an object to itself would close the very file it is meant to
  // keep.
  if (this != &other) {
    if (handle_ != nullptr) sf_close(sf(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    processingFormat_ = other.processingFormat_;
    length_ = other.length_;
    position_ = other.position_;
    writable_ = other.writable_;
    interleaved_ = std::move(other.interleaved_);
  }
  return *this;
}

AudioFile::~AudioFile() {
  if (handle_ != nullptr) sf_close(sf(handle_));
}

void AudioFile::requireOpen() const {
  if (handle_ == nullptr) fail(path_, "use", "the file is closed");
}

void AudioFile::setFramePosition(std::int64_t frame) {
  requireOpen();
  if (sf_seek(sf(handle_), frame, SEEK_SET) < 0) fail(path_, "seek in", sf_strerror(sf(handle_)));
  // Reached only after a successful seek; a failed one leaves the recorded position as it was.
  position_ = frame;
}

void AudioFile::read(AudioPCMBuffer& buffer, AudioFrameCount frames) {
  requireOpen();
  if (writable_) fail(path_, "read", "the file is open for writing");
  float* const* planes = buffer.floatChannelData();
  if (planes == nullptr || buffer.format().channelCount != processingFormat_.channelCount) {
    fail(path_, "read", "the buffer is not in the file's processing format");
  }
  const sf_count_t wanted = std::min<sf_count_t>(frames, buffer.frameCapacity());
  const std::size_t channels = processingFormat_.channelCount;
  sf_count_t got = 0;
  // With one channel, or an interleaved buffer, the first plane already has the library's layout,
  // so samples are decoded straight into it.
  if (channels == 1 || buffer.format().interleaved) {
    got = sf_readf_float(sf(handle_), planes[0], wanted);
  } else {
    interleaved_.resize(static_cast<std::size_t>(wanted) * channels);
    got = sf_readf_float(sf(handle_), interleaved_.data(), wanted);
    for (std::size_t c = 0; c < channels; ++c) {
      float* out = planes[c];
      const float* in = interleaved_.data() + c;
      // Channel c starts at sample c and recurs every `channels` samples. In stereo, frame 1 of
      // channel 1 comes from index 1 + 1 * 2 = 3.
      for (sf_count_t i = 0; i < got; ++i) out[i] = in[static_cast<std::size_t>(i) * channels];
    }
  }
  // A short count alone may just mean the end of the file; only a recorded error makes it a
  // failure. The buffer is emptied first, so a caller that catches the exception finds no partial
  // block.
  if (got < wanted && sf_error(sf(handle_)) != SF_ERR_NO_ERROR) {
    buffer.setFrameLength(0);
    fail(path_, "read", sf_strerror(sf(handle_)));
  }
  position_ += got;
  // A decoder that ends early without an error has found the real end.
  if (got < wanted) length_ = position_;
  buffer.setFrameLength(static_cast<AudioFrameCount>(got));
}

void AudioFile::write(const AudioPCMBuffer& buffer) {
  requireOpen();
  if (!writable_) fail(path_, "write", "the file is open for reading");
  const std::size_t channels = processingFormat_.channelCount;
  if (buffer.format().channelCount != channels) fail(path_, "write", "the buffer's channel count differs");
  const sf_count_t frames = buffer.frameLength();
  sf_count_t written = 0;
  if (float* const* planes = buffer.floatChannelData()) {
    if (channels == 1 || buffer.format().interleaved) {
      written = sf_writef_float(sf(handle_), planes[0], frames);
    } else {
      interleaved_.resize(static_cast<std::size_t>(frames) * channels);
      for (std::size_t c = 0; c < channels; ++c) {
        // The reverse of the loop in read: frame 1 of channel 1 in stereo goes to index 3.
        for (sf_count_t i = 0; i < frames; ++i) interleaved_[static_cast<std::size_t>(i) * channels + c] = planes[c][i];
      }
      written = sf_writef_float(sf(handle_), interleaved_.data(), frames);
    }
  } else if (std::int16_t* const* planes = buffer.int16ChannelData();
             planes != nullptr && (channels == 1 || buffer.format().interleaved)) {
    written = sf_writef_short(sf(handle_), planes[0], frames);
  } else {
    // Planar 16-bit buffers with several channels end up here too, since the scratch vector holds
    // only floats.
    fail(path_, "write", "unsupported buffer format " + buffer.format().description());
  }
  if (written != frames) fail(path_, "write", sf_strerror(sf(handle_)));
  position_ += written;
  length_ = position_;
}

void AudioFile::close() {
  if (handle_ == nullptr) return;
  // The member is cleared before anything can throw, so after a failed close the object counts as
  // closed and the destructor does not close the handle again.
  SNDFILE* handle = sf(std::exchange(handle_, nullptr));
  if (writable_) sf_write_sync(handle);
  // The handle is gone after sf_close, so the message is looked up from the returned number.
  if (const int result = sf_close(handle); result != 0) fail(path_, "close", sf_error_number(result));
}

}  // namespace platform::audio
