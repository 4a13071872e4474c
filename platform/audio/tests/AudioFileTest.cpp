/*
 * Writes real audio files into a temporary folder and checks how AudioFile reads them back or
 * refuses them. A helper fills a buffer with a known sine, writes it and closes the file, and the
 * reading tests reopen that file and pull it out block by block. The refusal tests instead put
 * hand-made bytes on disk and compare the text of the AudioFileError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/audio/AudioFile.hpp"
#include "tests/support/TempDir.hpp"

using namespace platform::audio;

namespace {

// Writes `frames` frames of channel c = (c + 1) × 0.1 × sin(i / 10) and returns the path.
std::filesystem::path writeFile(const std::filesystem::path& path, AudioFileSettings settings, AudioFrameCount frames) {
  AudioFile file = AudioFile::createForWriting(path, settings);
  auto buffer = AudioPCMBuffer::create(AudioFormat::standard(settings.sampleRate, settings.channelCount), frames);
  for (std::uint32_t c = 0; c < settings.channelCount; ++c) {
    for (AudioFrameCount i = 0; i < frames; ++i)
      buffer->floatChannelData()[c][i] = (c + 1) * 0.1f * std::sin(i / 10.0f);
  }
  // The samples go in first, then the frame length marks how many of them count as audio for
  // write.
  buffer->setFrameLength(frames);
  file.write(*buffer);
  // Closed before the path is returned, so that a reader finds a finished file.
  file.close();
  return path;
}

TEST(AudioFile, ReadsBackWhatWasWrittenInBlocksAsPlanarFloats) {
  vesk::testing::TempDir dir;
  const auto path = writeFile(dir / "a.wav", {AudioFileType::wav, AudioFileEncoding::float32, 44100, 2}, 10000);
  AudioFile file = AudioFile::openForReading(path);
  EXPECT_EQ(file.processingFormat(), AudioFormat::standard(44100, 2));
  EXPECT_EQ(file.length(), 10000);
  auto buffer = AudioPCMBuffer::create(file.processingFormat(), 4096);
  std::vector<float> right;
  // 10000 frames in blocks of 4096 arrive as 4096, 4096 and 1808. The assertion on the frame
  // length also stops the loop from spinning forever if a read makes no progress.
  while (file.framePosition() < file.length()) {
    file.read(*buffer);
    ASSERT_GT(buffer->frameLength(), 0u);
    right.insert(right.end(), buffer->floatChannelData()[1], buffer->floatChannelData()[1] + buffer->frameLength());
  }
  ASSERT_EQ(right.size(), 10000u);
  EXPECT_FLOAT_EQ(right[1234], 0.2f * std::sin(1234 / 10.0f));
  // Reading at the end is not an error: it leaves an empty buffer.
  file.read(*buffer);
  EXPECT_EQ(buffer->frameLength(), 0u);
}

TEST(AudioFile, DecoderFailureAfterTheFirstBlockIsAnError) {
  vesk::testing::TempDir dir;
  const auto path = writeFile(dir / "cut.flac", {AudioFileType::flac, AudioFileEncoding::pcm16, 16000, 1}, 160000);
  // The FLAC header at the front survives the cut and still declares 160000 frames, so the loop
  // below keeps reading until the decoder runs out of data.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  AudioFile file = AudioFile::openForReading(path);
  auto buffer = AudioPCMBuffer::create(file.processingFormat(), 16000);
  file.read(*buffer);
  EXPECT_EQ(buffer->frameLength(), 16000u);
  EXPECT_THROW(
      {
        while (file.framePosition() < file.length()) file.read(*buffer);
      },
      AudioFileError);
}

TEST(AudioFile, OpeningSomethingElseFailsWithTheFileNamed) {
  vesk::testing::TempDir dir;
  std::ofstream(dir / "text.wav") << "not audio";
  for (const auto& path : {dir / "missing.wav", dir / "text.wav"}) {
    try {
      AudioFile::openForReading(path);
      FAIL() << path;
    } catch (const AudioFileError& error) {
      EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
  }
}

// A WAVE header the decoder refuses with a message about its own internals is
// described by what is wrong with the file.
TEST(AudioFile, AnUnusableWaveFormatIsNamed) {
  vesk::testing::TempDir dir;
  const auto header = [](std::uint32_t rate, std::uint16_t channels) {
    std::string bytes = "RIFF";
    const auto put = [&bytes](std::uint32_t value, int size) {
      for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    // The RIFF size counts everything after its own eight bytes: 36 bytes of header and 64 of
    // data.
    put(36 + 64, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    // Unsigned arithmetic wraps for the largest rate: 4294967295 × 2 × 2 is stored as 4294967292.
    put(rate * channels * 2u, 4);
    put(channels * 2u, 2);
    put(16, 2);
    bytes += "data";
    put(64, 4);
    return bytes + std::string(64, '\x11');
  };
  const struct {
    std::uint32_t rate;
    std::uint16_t channels;
    std::string cause;
  } cases[] = {
      {0, 2, "its sample rate of 0 Hz is outside the 1000 to 768000 Hz that audio files use"},
      {4294967295u, 2, "its sample rate of 4294967295 Hz is outside the 1000 to 768000 Hz that audio files use"},
      {16000, 0, "it declares 0 channels"},
  };
  for (const auto& c : cases) {
    const auto path = dir / "bad.wav";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << header(c.rate, c.channels);
    try {
      AudioFile::openForReading(path);
      ADD_FAILURE() << c.cause;
    } catch (const AudioFileError& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot open audio file " + path.string() + ": " + c.cause);
    }
  }
}

}  // namespace
