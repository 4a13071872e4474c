/*
 * Checks the mel front end from raw samples to the fixed-width encoder input, first on synthetic
 * noise and silence, then on synthesised speech against an independent numpy computation. Nearly
 * every test goes through one shared instance with the standard configuration; the tests for bad
 * settings build their own. The frame count and the valid frame count returned by a computation
 * are what the padding step then works from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Corvane/ASR/Cohere/CohereAsrError.hpp"
#include "Corvane/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

const CohereMelSpectrogram& frontEnd() {
  static const CohereMelSpectrogram mel(CohereMelSpectrogram::Config::cohere());
  return mel;
}

// Repeatable noise from a linear congruential generator whose unsigned arithmetic wraps modulo
// 2^32. The top 24 bits, which a float holds exactly, are divided by 2^24 and shifted, giving
// samples from -0.5 up to but not including 0.5.
std::vector<float> noise(std::size_t count) {
  std::vector<float> samples(count);
  uint32_t state = 1;
  for (float& sample : samples) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  return samples;
}

TEST(CohereMelSpectrogramTest, FrameCountsAndTheFramesWithoutAudio) {
  struct Case {
    std::size_t samples;
    std::size_t frames;
    int64_t valid;
  };
  // Each full 160 samples makes one valid frame, and the output has one frame more: 1600 samples
  // give 10 valid frames out of 11. With 159 samples no frame is valid, yet one zero column is
  // still returned.
  for (const Case& c : {Case{0, 1, 0}, Case{159, 1, 0}, Case{160, 2, 1}, Case{1600, 11, 10}}) {
    SCOPED_TRACE(c.samples);
    const auto output = frontEnd().compute(noise(c.samples));
    ASSERT_EQ(output.mel.rows(), 128u);
    ASSERT_EQ(output.mel.cols(), c.frames);
    EXPECT_EQ(output.validFrames, c.valid);
    EXPECT_EQ(frontEnd().validFrameCount(static_cast<int64_t>(c.samples)), c.valid);
    for (std::size_t m = 0; m < 128; ++m)
      for (std::size_t t = static_cast<std::size_t>(c.valid); t < c.frames; ++t) ASSERT_EQ(output.mel(m, t), 0.0f);
  }
  // One valid frame is not normalised: it keeps its raw log energy.
  const auto single = frontEnd().compute(noise(160));
  EXPECT_NE(single.mel(64, 0), 0.0f);
  EXPECT_EQ(frontEnd().validFrameCount(-5), 0);
}

TEST(CohereMelSpectrogramTest, BandsAreNormalisedOverTheValidFrames) {
  const auto output = frontEnd().compute(noise(16000));
  for (std::size_t m = 0; m < 128; m += 9) {
    double sum = 0, squares = 0;
    for (std::size_t t = 0; t < 100; ++t) sum += output.mel(m, t);
    const double mean = sum / 100;
    for (std::size_t t = 0; t < 100; ++t) squares += (output.mel(m, t) - mean) * (output.mel(m, t) - mean);
    EXPECT_NEAR(mean, 0.0, 1e-4);
    // Dividing by 99 for 100 frames matches a sample deviation; 16000 samples give 100 valid
    // frames, and the zero frame after them must stay out of both sums.
    EXPECT_NEAR(std::sqrt(squares / 99), 1.0, 1e-3);
  }
  // Silence gives every band one value: no deviation, and every valid frame becomes 0.
  const auto silent = frontEnd().compute(std::vector<float>(16000, 0.0f));
  for (float value : silent.mel.values()) ASSERT_EQ(value, 0.0f);
}

TEST(CohereMelSpectrogramTest, PadOrTruncateFitsTheEncoderInput) {
  const auto full = frontEnd().compute(noise(560000));
  // 560000 / 160 = 3500 valid frames plus the extra one, so fitting to 3500 cuts off just the
  // column without audio.
  ASSERT_EQ(full.mel.cols(), 3501u);
  auto [padded, length] = CohereMelSpectrogram::padOrTruncate(full.mel, full.validFrames, 3500);
  EXPECT_EQ(padded.cols(), 3500u);
  EXPECT_EQ(length, 3500);
  EXPECT_EQ(padded(7, 3499), full.mel(7, 3499));

  const auto longer = frontEnd().compute(noise(1000000));
  std::tie(padded, length) = CohereMelSpectrogram::padOrTruncate(longer.mel, longer.validFrames, 3500);
  EXPECT_EQ(padded.cols(), 3500u);
  // These samples hold 6250 valid frames, so the length has to be capped along with the columns;
  // otherwise it would point past the end of the matrix.
  EXPECT_EQ(length, 3500);

  const auto empty = frontEnd().compute({});
  std::tie(padded, length) = CohereMelSpectrogram::padOrTruncate(empty.mel, empty.validFrames, 3500);
  EXPECT_EQ(padded.cols(), 3500u);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(padded(3, 2000), 0.0f);
}

TEST(CohereMelSpectrogramTest, ATransformThatCannotBeSetUpIsAnErrorNamingItsSize) {
  auto config = CohereMelSpectrogram::Config::cohere();
  // One above 2^24 makes the transform size round up to 2^25 = 33554432, the number expected in
  // the message.
  config.winLength = (1 << 24) + 1;
  try {
    CohereMelSpectrogram mel(config);
    FAIL() << "no error";
  } catch (const CohereAsrError& error) {
    EXPECT_EQ(error.kind(), CohereAsrErrorKind::invalidConfiguration);
    EXPECT_STREQ(error.what(), "Invalid configuration: FFT setup failed for n=33554432");
  }
  config = CohereMelSpectrogram::Config::cohere();
  config.hopLength = 0;
  EXPECT_THROW(
      {
        try {
          CohereMelSpectrogram mel(config);
        } catch (const CohereAsrError& error) {
          EXPECT_STREQ(error.what(), "Invalid configuration: hopLength must be at least 1");
          // Rethrown so that EXPECT_THROW still sees the exception after its message has been
          // checked.
          throw;
        }
      },
      CohereAsrError);
  // The window sits in the middle of its power-of-two transform.
  EXPECT_EQ(frontEnd().nFFT(), 512);
  // A 400-sample window centred in 512 leaves (512 - 400) / 2 = 56 zeros in front, so index 55 is
  // the last padding value and 56 + 199 lies at the peak.
  EXPECT_EQ(frontEnd().paddedWindow()[55], 0.0f);
  EXPECT_GT(frontEnd().paddedWindow()[57], 0.0f);
  EXPECT_NEAR(frontEnd().paddedWindow()[56 + 199], 1.0f, 1e-4f);
}

// Our front end against a numpy transform written from the family's public definition
// (cohere_mel_reference.py, run by Debian's python3) on espeak-ng speech. The values are
// normalised log energies (about unit deviation per band); float32 against float64 and
// two FFTs agree to well within 2e-3.
TEST(CohereMelSpectrogramTest, MatchesTheNumpyReferenceOnSpeech) {
  const std::vector<float> speech = testing::speak("The quick brown fox jumps over the lazy dog near the river bank.");
  ASSERT_GT(speech.size(), 32000u);
  const vesk::testing::TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the script opens the file. Samples go out as raw 4-byte floats without a header.
  std::ofstream(dir / "audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(speech.data()), static_cast<std::streamsize>(speech.size() * 4));
  // The script is found next to this source file, so the source tree must be present where the
  // test runs.
  const std::string script = (std::filesystem::path(__FILE__).parent_path() / "cohere_mel_reference.py").string();
  const std::string command = "/usr/bin/python3 '" + script + "' '" + (dir / "audio.f32").string() + "' '" +
                              (dir / "mel.f32").string() + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const auto ours = frontEnd().compute(speech);
  // Sized from our own result and compared by flat index, so the script has to write its values in
  // the same order as the mel matrix stores them.
  std::vector<float> reference(ours.mel.size());
  std::ifstream(dir / "mel.f32", std::ios::binary)
      .read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * 4));
  float worst = 0;
  for (std::size_t i = 0; i < reference.size(); ++i)
    worst = std::max(worst, std::fabs(ours.mel.values()[i] - reference[i]));
  EXPECT_LT(worst, 2e-3f);
}

}  // namespace
}  // namespace corvane
