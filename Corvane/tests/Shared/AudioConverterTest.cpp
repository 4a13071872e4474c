/*
 * Covers the routes by which audio becomes mono float samples at the converter's target rate:
 * plain arrays, PCM buffers, sample buffers and files. Input already in the target format must
 * come back bit for bit, one or two channels at another rate go through the resampler, and three
 * or more channels are averaged and interpolated linearly. Resampled output is judged by its
 * length and by its distance from an ideal tone, not sample by sample. The remaining tests fix
 * what happens with empty, truncated or format-less input and how errors are worded.
 */
#include <gtest/gtest.h>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/tests/Shared/AudioTestFiles.hpp"
#include "tests/support/TempDir.hpp"

using namespace corvane;
using namespace platform::audio;
using corvane::testing::tone;
using corvane::testing::toneError;
using corvane::testing::writeAudioFile;

namespace {

// Builds a buffer with one separate plane per channel. The first channel sets the capacity and the
// frame length, so there must be at least one channel and no later one may be longer than it.
std::unique_ptr<AudioPCMBuffer> planarBuffer(double rate, const std::vector<std::vector<float>>& channels) {
  auto buffer = AudioPCMBuffer::create(AudioFormat::standard(rate, static_cast<std::uint32_t>(channels.size())),
                                       static_cast<AudioFrameCount>(channels[0].size()));
  for (std::size_t c = 0; c < channels.size(); ++c) {
    std::copy(channels[c].begin(), channels[c].end(), buffer->floatChannelData()[c]);
  }
  buffer->setFrameLength(static_cast<AudioFrameCount>(channels[0].size()));
  return buffer;
}

TEST(AudioConverter, TargetFormatInputIsCopiedAndArraysAtTheTargetRateComeBackAsTheyAre) {
  const AudioConverter converter;
  EXPECT_EQ(converter.targetFormat(), AudioFormat::standard(16000, 1));
  // The value 3.0 lies outside the usual range of -1 to 1. Exact equality therefore also shows
  // that nothing is clipped or filtered on this route.
  const std::vector<float> samples = {0.1f, -0.2f, 3.0f, 0.0f};
  EXPECT_EQ(converter.resampleBuffer(*planarBuffer(16000, {samples})), samples);
  EXPECT_EQ(converter.resample(samples, 16000), samples);
  EXPECT_TRUE(converter.resample({}, 44100).empty());
}

TEST(AudioConverter, StereoBufferAndArraysGoThroughTheResampler) {
  const AudioConverter converter;
  std::vector<float> left(48000), right(48000);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = tone(300, 48000, i);
  const std::vector<float> out = converter.resampleBuffer(*planarBuffer(48000, {left, right}));
  // One second at 48 kHz becomes one second at 16 kHz. The resampler may be off by two samples in
  // length, so the count is not compared exactly.
  EXPECT_NEAR(static_cast<double>(out.size()), 16000, 2);
  EXPECT_LT(toneError(out, 300, 16000), 1e-3);

  const AudioConverter to24k(24000.0);
  // A third of a second: 16000 samples at 48 kHz come out as about 8000 at 24 kHz.
  const std::vector<float> up = to24k.resample(std::vector<float>(left.begin(), left.begin() + 16000), 48000);
  EXPECT_NEAR(static_cast<double>(up.size()), 8000, 2);
  EXPECT_LT(toneError(up, 300, 24000), 1e-3);
}

// These buffers take the linear route, whose results can be worked out by hand and compared
// exactly.
TEST(AudioConverter, ThreeOrMoreChannelsAreMixedAndResampledLinearly) {
  const AudioConverter converter;
  // At the target rate: the plain mean, computed in floats.
  const float a = 0.1f, b = 0.25f, c = -0.7f;
  const auto constant = converter.resampleBuffer(*planarBuffer(16000, {{a, a}, {b, b}, {c, c}}));
  // The expected value repeats the same float operations in the same order. Dividing by 3 instead
  // of multiplying by 1.0f / 3 could differ in the last bit and break the equality.
  EXPECT_EQ(constant, (std::vector<float>{(a + b + c) * (1.0f / 3), (a + b + c) * (1.0f / 3)}));

  // Twice the rate: 8 samples, the last two both the last frame's mix.
  const AudioConverter to32k(32000.0);
  const auto up = to32k.resampleBuffer(*planarBuffer(16000, {{0, 3, 6, 9}, {0, 3, 6, 9}, {0, 3, 6, 9}}));
  // Output sample i reads input position i / 2. Sample 3 falls at 1.5, halfway between 3 and 6,
  // and gives 4.5. Sample 7 falls at 3.5, where there is no next frame to blend with.
  EXPECT_EQ(up, (std::vector<float>{0, 1.5f, 3, 4.5f, 6, 7.5f, 9, 9}));

  // Rate 3 to rate 2: Int(10 / 1.5) = 6 samples.
  const AudioConverter to2(2.0);
  const std::vector<float> ten(10, 0.3f);
  EXPECT_EQ(to2.resampleBuffer(*planarBuffer(3, {ten, ten, ten})).size(), 6u);
}

// Each row varies the container, encoding, rate or channel count, with a tolerance to suit. The
// three-channel float file is already at 16 kHz and is merely averaged, so 1e-6 is enough.
// Eight-bit samples have steps of 1/128, so that row allows two steps.
TEST(AudioConverter, FilesOfManyShapesBecomeMono16k) {
  vesk::testing::TempDir dir;
  struct Case {
    const char* name;
    AudioFileSettings settings;
    std::size_t frames;
    double tolerance;
  };
  const Case cases[] = {
      {"stereo44k.wav", {AudioFileType::wav, AudioFileEncoding::pcm16, 44100, 2}, 44100 * 3, 2e-3},
      {"mono48k.wav", {AudioFileType::wav, AudioFileEncoding::float32, 48000, 1}, 48000 * 2, 1e-3},
      {"three16k.wav", {AudioFileType::wav, AudioFileEncoding::float32, 16000, 3}, 16000, 1e-6},
      {"eightbit16k.wav", {AudioFileType::wav, AudioFileEncoding::pcmU8, 16000, 1}, 16000, 1.0 / 64},
      {"mono16k.flac", {AudioFileType::flac, AudioFileEncoding::pcm16, 16000, 1}, 40000, 1e-4},
  };
  const AudioConverter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double rate = c.settings.sampleRate;
    // Every channel carries the same tone, so the mix-down is that tone again.
    writeAudioFile(dir / c.name, c.settings, c.frames,
                   [&](std::uint32_t, std::size_t i) { return tone(440, rate, i); });
    const std::vector<float> out = converter.resampleAudioFile(dir / c.name);
    // The expected length scales with the rates: 132300 frames at 44.1 kHz make 48000 at 16 kHz.
    EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(c.frames) * 16000 / rate, 2);
    EXPECT_LT(toneError(out, 440, 16000), c.tolerance);
  }
}

TEST(AudioConverter, EmptyAndBrokenFiles) {
  vesk::testing::TempDir dir;
  const AudioConverter converter;
  // A valid file without frames is not an error and gives an empty result, unlike the missing file
  // below.
  writeAudioFile(dir / "empty.wav", {}, 0, [](std::uint32_t, std::size_t) { return 0.0f; });
  EXPECT_TRUE(converter.resampleAudioFile(dir / "empty.wav").empty());

  EXPECT_THROW(converter.resampleAudioFile(dir / "missing.wav"), AudioFileError);

  // A cut-off compressed file fails once its decoder loses the stream, although
  // the first blocks were read: half a recording must not pass for the whole.
  const AudioFileSettings flac{AudioFileType::flac, AudioFileEncoding::pcm16, 16000, 1};
  writeAudioFile(dir / "cut.flac", flac, 16000 * 10, [](std::uint32_t, std::size_t i) { return tone(440, 16000, i); });
  std::filesystem::resize_file(dir / "cut.flac", std::filesystem::file_size(dir / "cut.flac") / 2);
  EXPECT_THROW(converter.resampleAudioFile(dir / "cut.flac"), AudioFileError);

  // A WAV file cut short declares only the whole frames it still holds.
  writeAudioFile(dir / "cut.wav", {}, 16000, [](std::uint32_t, std::size_t i) { return tone(440, 16000, i); });
  // Keeps the 44 header bytes, 1000 two-byte samples and one stray byte. The stray byte is half a
  // sample and must not be counted.
  std::filesystem::resize_file(dir / "cut.wav", 44 + 2 * 1000 + 1);
  EXPECT_EQ(converter.resampleAudioFile(dir / "cut.wav").size(), 1000u);
}

// A sample buffer without a format cannot be interpreted and is refused with its own error kind.
// FAIL returns from the test rather than throwing, so the handler below cannot swallow it.
TEST(AudioConverter, SampleBuffers) {
  const AudioConverter converter;
  try {
    converter.resampleSampleBuffer(SampleBuffer(std::nullopt, 10, {}));
    FAIL();
  } catch (const AudioConverterError& error) {
    EXPECT_EQ(error.kind(), AudioConverterError::Kind::sampleBufferFormatMissing);
    EXPECT_STREQ(error.what(), "Sample buffer is missing a valid audio format description.");
  }
  std::vector<float> left(4800), right(4800);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = right[i] = tone(300, 48000, i);
  const auto pcm = planarBuffer(48000, {left, right});
  const SampleBuffer sample = SampleBuffer::fromPCMBuffer(*pcm);
  // Looks at the second channel at an arbitrary frame, to show that extraction keeps both planes
  // before any mixing takes place.
  EXPECT_EQ(converter.extractAVAudioPCMBuffer(sample)->floatChannelData()[1][17], right[17]);
  // 4800 frames at 48 kHz are a tenth of a second, hence about 1600 samples at 16 kHz.
  EXPECT_NEAR(static_cast<double>(converter.resampleSampleBuffer(sample).size()), 1600, 2);
}

TEST(AudioConverter, ErrorDescriptions) {
  EXPECT_STREQ(AudioConverterError::conversionFailed(std::nullopt).what(), "Audio conversion failed: Unknown error");
  EXPECT_STREQ(AudioConverterError::conversionFailed("bad rate").what(), "Audio conversion failed: bad rate");
  EXPECT_STREQ(AudioConverterError::sampleBufferCopyFailed(-12737).what(),
               "Failed to copy samples from CMSampleBuffer (status: -12737)");
}

}  // namespace
