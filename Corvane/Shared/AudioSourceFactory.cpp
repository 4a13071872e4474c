/*
 * Streams an audio file through a converter into a temporary file of raw mono floats and returns a
 * source that reads from it, so the recording is never held in memory whole. makeDiskBackedSource
 * creates the file, removes its name at once and works on through the open handle. streamConvert
 * lets the converter pull blocks of input and writes each block of output to that handle. The
 * finished file is then given to a SampleFile before the writing handle is closed.
 */
#include "Corvane/Shared/AudioSourceFactory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "Corvane/Shared/FiniteSamples.hpp"
#include "Corvane/Shared/SampleFile.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFormatConverter.hpp"
#include "platform/system/ByteCountText.hpp"
#include "platform/system/Uuid.hpp"

namespace corvane {

using platform::audio::AudioFile;
using platform::audio::AudioFormat;
using platform::audio::AudioFormatConverter;
using platform::audio::AudioFrameCount;
using platform::audio::AudioPCMBuffer;
using platform::audio::ConverterInputStatus;
using platform::audio::ConverterOutputStatus;

namespace {

constexpr AudioFrameCount inputFrames = 16384;

// A rate as "16000.0": at least one fractional digit.
std::string rateText(double rate) {
  // The stream prints six significant digits, so 1000000 comes out as "1e+06"; the test for "e"
  // keeps ".0" from being added to that.
  std::ostringstream text;
  text << rate;
  std::string out = text.str();
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

// A failed call leaves no temporary file behind.
void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// One write may take only part of the data, so the loop moves on by what was accepted, and a call
// interrupted by a signal is tried again.
void writeAll(int handle, const float* samples, std::size_t count) {
  const auto* bytes = reinterpret_cast<const char*>(samples);
  std::size_t left = count * sizeof(float);
  while (left > 0) {
    const ssize_t n = ::write(handle, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::system_category(), "Cannot write the temporary audio file");
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Closes the writing handle on every way out of the call.
class HandleCloser {
 public:
  explicit HandleCloser(int handle) : handle_(handle) {}
  ~HandleCloser() {
    if (handle_ >= 0) ::close(handle_);
  }
  // Closes now and reports the failure.
  void close() {
    // The handle is given up before the close, so the destructor cannot close the same number a
    // second time, even when this close fails; by then it could belong to another file.
    const int handle = std::exchange(handle_, -1);
    if (::close(handle) != 0) throw std::system_error(errno, std::system_category(), "Cannot close the temporary file");
  }

 private:
  int handle_;
};

}  // namespace

std::string describe(AudioSourceErrorKind, const std::string& message) { return "Processing failed: " + message; }

AudioSourceError AudioSourceError::failedToAllocateBuffer(const std::string& kind, std::uint64_t requestedFrames) {
  std::string lower = kind;
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  // "Input" ends up as "input buffer (16384 frames)".
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return processingFailed("Failed to allocate " + lower + " buffer (" + std::to_string(requestedFrames) + " frames)");
}

std::filesystem::path AudioSourceFactory::makeTemporaryURL() {
  return std::filesystem::temp_directory_path() / ("corvane-streaming-" + platform::system::makeUuidString() + ".raw");
}

AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& from,
                                                                    int targetSampleRate) const {
  const auto start = std::chrono::steady_clock::now();
  // Set only when the unlink fails. The handlers at the end use it to delete a file that still has
  // its name.
  std::optional<std::filesystem::path> temporary;
  try {
    AudioFile file = AudioFile::openForReading(from);
    const AudioFormat input = file.processingFormat();
    const AudioFormat output = AudioFormat::standard(static_cast<double>(targetSampleRate), 1);

    const std::filesystem::path url = makeTemporaryURL();
    // O_EXCL refuses a name that already exists, 0600 limits the file to its owner, and O_CLOEXEC
    // keeps the handle from programs started by this process.
    const int handle = ::open(url.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0)
      throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + url.string());
    HandleCloser closer(handle);
    // Nameless from here on: a process that dies while it holds the samples (an hour
    // of meeting is 230 MB) leaves nothing behind.
    if (::unlink(url.c_str()) != 0) {
      temporary = url;
      logger_.warning("Cannot unlink the temporary audio buffer " + url.string() + ": " + std::strerror(errno));
    }

    auto converter = AudioFormatConverter::create(input, output);
    if (!converter) {
      throw AudioSourceError::processingFailed("Unsupported audio format " + input.description() +
                                               "; failed to create converter");
    }
    logger_.debug("Streaming conversion " + rateText(input.sampleRate) + "Hz×" + std::to_string(input.channelCount) +
                  "ch → " + rateText(output.sampleRate) + "Hz×" + std::to_string(output.channelCount) + "ch");

    std::int64_t tracked = 0;
    try {
      tracked = streamConvert(file, *converter, handle);
    } catch (const std::exception& error) {
      logger_.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
      throw;
    }

    // Write errors that the system has put off can surface here, before the file is taken as
    // complete.
    if (::fsync(handle) != 0)
      throw std::system_error(errno, std::system_category(), "Cannot synchronize " + url.string());
    // Once unlinked, the file can be reached only through the open handle, so this must come
    // before closer.close().
    auto samples = std::make_shared<const DiskBackedAudioSampleSource::SampleFile>(handle, url);
    closer.close();
    logger_.debug("Streaming audio temp file size=" + platform::system::byteCountText(samples->size()));
    logger_.debug("Streaming audio total samples=" + std::to_string(tracked));

    DiskBackedAudioSampleSource source(std::move(samples), url);
    // The source goes by the size of the file; the tracked count serves only as a check, and a
    // difference does not fail the call.
    if (source.sampleCount() != tracked) {
      logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                      ", tracked=" + std::to_string(tracked) + "); continuing");
    }
    const double loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Result{std::move(source), loadDuration};
  } catch (const AudioSourceError&) {
    // Errors already of the factory's own type pass unchanged; the handler below logs the others
    // and wraps them in that type.
    if (temporary) removeQuietly(*temporary);
    throw;
  } catch (const std::exception& error) {
    if (temporary) removeQuietly(*temporary);
    const std::string message = std::string("Streaming audio source creation failed: ") + error.what();
    logger_.error(message);
    throw AudioSourceError::processingFailed(message);
  }
}

// Returns the number of samples written, which is also the number of frames, as the output is
// mono.
std::int64_t AudioSourceFactory::streamConvert(AudioFile& audioFile, AudioFormatConverter& converter,
                                               int handle) const {
  auto input = AudioPCMBuffer::create(converter.inputFormat(), inputFrames);
  if (!input) throw AudioSourceError::failedToAllocateBuffer("Input", inputFrames);
  // The output frames one full input block yields: from 48000 Hz to 16000 Hz, 16384 / 3 rounded up
  // is 5462. A steep reduction is raised to 1024 frames below.
  const double capacity =
      std::ceil(converter.outputFormat().sampleRate * inputFrames / converter.inputFormat().sampleRate);
  // Tested before the cast, because converting a double that does not fit the integer type is
  // undefined.
  if (capacity > std::numeric_limits<AudioFrameCount>::max()) {
    throw AudioSourceError::failedToAllocateBuffer("Output", static_cast<std::uint64_t>(capacity));
  }
  const auto outputFrames = std::max<AudioFrameCount>(static_cast<AudioFrameCount>(capacity), 1024);
  auto output = AudioPCMBuffer::create(converter.outputFormat(), outputFrames);
  if (!output) throw AudioSourceError::failedToAllocateBuffer("Output", outputFrames);

  std::mutex endMutex;
  bool reachedEnd = false;
  std::mutex errorMutex;
  std::optional<std::string> readError;
  const auto pull = [&](AudioFrameCount, ConverterInputStatus& status) -> const AudioPCMBuffer* {
    {
      std::lock_guard lock(endMutex);
      // Once the end is reached it stays so: later pulls answer at once and do not touch the file.
      if (reachedEnd) {
        status = ConverterInputStatus::endOfStream;
        return nullptr;
      }
    }
    const std::int64_t remaining = std::clamp<std::int64_t>(audioFile.length() - audioFile.framePosition(), 0,
                                                            std::numeric_limits<AudioFrameCount>::max());
    const auto frames = static_cast<AudioFrameCount>(std::min<std::int64_t>(inputFrames, remaining));
    // Emptied first, so that a pull that reads nothing is not taken for the previous block by the
    // length test below.
    input->setFrameLength(0);
    if (frames > 0) {
      try {
        audioFile.read(*input, frames);
      } catch (const std::exception& error) {
        std::lock_guard lock(errorMutex);
        // The error is kept instead of being thrown through the converter. The empty buffer makes
        // this pull report the end of the stream, and the loop below throws once convert has
        // returned.
        readError = error.what();
        input->setFrameLength(0);
      }
    }
    if (input->frameLength() > 0) {
      // Done before conversion, because a resampling filter mixes neighbouring samples and would
      // spread a single NaN.
      replaceNonFiniteSamples(*input);
      status = ConverterInputStatus::haveData;
      return input.get();
    }
    std::lock_guard lock(endMutex);
    reachedEnd = true;
    status = ConverterInputStatus::endOfStream;
    return nullptr;
  };

  std::int64_t total = 0;
  for (;;) {
    output->setFrameLength(0);
    std::string error;
    const ConverterOutputStatus status = converter.convert(*output, &error, pull);
    if (status == ConverterOutputStatus::error) {
      throw AudioSourceError::processingFailed("Audio conversion failed: " + error);
    }
    {
      std::lock_guard lock(errorMutex);
      // Checked before the write, since a failed read looks like an ordinary end of stream to the
      // converter and would otherwise yield a shortened recording.
      if (readError) throw AudioSourceError::processingFailed("Failed while reading audio: " + *readError);
    }
    const AudioFrameCount n = output->frameLength();
    if (n > 0) {
      if (output->floatChannelData() == nullptr) {
        throw AudioSourceError::processingFailed("Missing channel data during conversion");
      }
      writeAll(handle, output->floatChannelData()[0], n);
      total += n;
    }
    // The last output can arrive together with endOfStream, so the loop leaves only after writing
    // it. An empty output without that status just leads to another round.
    if (status == ConverterOutputStatus::endOfStream) return total;
  }
}

}  // namespace corvane
