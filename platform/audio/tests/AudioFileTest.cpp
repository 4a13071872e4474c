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
  buffer->setFrameLength(frames);
  file.write(*buffer);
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
  while (file.framePosition() < file.length()) {
    file.read(*buffer);
    ASSERT_GT(buffer->frameLength(), 0u);
    right.insert(right.end(), buffer->floatChannelData()[1], buffer->floatChannelData()[1] + buffer->frameLength());
  }
  ASSERT_EQ(right.size(), 10000u);
  EXPECT_FLOAT_EQ(right[1234], 0.2f * std::sin(1234 / 10.0f));
  file.read(*buffer);
  EXPECT_EQ(buffer->frameLength(), 0u);
}

TEST(AudioFile, DecoderFailureAfterTheFirstBlockIsAnError) {
  vesk::testing::TempDir dir;
  const auto path = writeFile(dir / "cut.flac", {AudioFileType::flac, AudioFileEncoding::pcm16, 16000, 1}, 160000);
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

}  // namespace
