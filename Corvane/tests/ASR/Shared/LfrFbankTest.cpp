#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/ASR/Shared/LfrFbank.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

void writeFloats(const fs::path& path, const std::vector<float>& values) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

TEST(LfrFbankTest, FrameCountsStackingAndCmvn) {
  const LfrFbank plain({});
  struct Case {
    std::size_t samples;
    std::size_t frames;
    std::size_t stacked;
  };
  // 1 + (n − 400) / 160 frames; ceil(frames / 6) stacked ones.
  for (const Case& c : {Case{0, 0, 0}, Case{399, 0, 0}, Case{400, 1, 1}, Case{1360, 7, 2}, Case{16000, 98, 17}}) {
    std::vector<float> samples(c.samples);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 1000.0f * std::sin(0.05f * static_cast<float>(i));
    EXPECT_EQ(plain.fbank(samples).rows(), c.frames) << c.samples;
    const Matrix<float> stacked = plain.compute(samples);
    ASSERT_EQ(stacked.rows(), c.stacked) << c.samples;
    if (c.frames == 0) continue;
    // Three copies of the first frame come before it; the last frame fills in at the end.
    const Matrix<float> frames = plain.fbank(samples);
    EXPECT_EQ(stacked(0, 0), frames(0, 0));
    EXPECT_EQ(stacked(0, 3 * 80 + 5), frames(0, 5));
    EXPECT_EQ(stacked(c.stacked - 1, 6 * 80 + 7), frames(c.frames - 1, 7));
  }
  // A silent frame is the log of the float epsilon in every band.
  EXPECT_FLOAT_EQ(plain.fbank(std::vector<float>(400, 0.0f))(0, 40), std::log(1.1920929e-07f));

  LfrFbank::Config config;
  config.cmvnShift.assign(560, -2.0f);
  config.cmvnScale.assign(560, 0.5f);
  const std::vector<float> tone(4000, 300.0f);
  EXPECT_FLOAT_EQ(LfrFbank(config).compute(tone)(1, 100), (plain.compute(tone)(1, 100) - 2.0f) * 0.5f);
  config.cmvnScale.pop_back();
  try {
    LfrFbank bad(config);
    ADD_FAILURE();
  } catch (const ASRError& error) {
    EXPECT_STREQ(error.what(),
                 "ASR processing failed: cmvnShift and cmvnScale must both be empty or hold nMels × lfrM values");
  }
}

// Our front end against a float64 numpy transcription of the same definitions
// (lfr_fbank_reference.py, run by Debian's python3) on espeak-ng speech scaled to 16-bit
// values, with CMVN vectors of the size a model's "am.mvn" has. Log energies of speech lie
// around 5 … 25; float32 against float64 differs by about 1e-4 here and up to 7e-4 on a
// minute of speech (tolerance 2e-3).
TEST(LfrFbankTest, MatchesTheNumpyReferenceOnSpeech) {
  std::vector<float> speech = testing::speak("The quick brown fox jumps over the lazy dog near the river bank.");
  ASSERT_GT(speech.size(), 32000u);
  for (float& sample : speech) sample *= 32768.0f;
  LfrFbank::Config config;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> shift(-15.0f, -5.0f), scale(0.2f, 0.6f);
  for (int i = 0; i < 560; ++i) config.cmvnShift.push_back(shift(random));
  for (int i = 0; i < 560; ++i) config.cmvnScale.push_back(scale(random));
  std::vector<float> cmvn = config.cmvnShift;
  cmvn.insert(cmvn.end(), config.cmvnScale.begin(), config.cmvnScale.end());

  const vesk::testing::TempDir dir;
  writeFloats(dir / "audio.f32", speech);
  writeFloats(dir / "cmvn.f32", cmvn);
  const std::string script = (fs::path(__FILE__).parent_path() / "lfr_fbank_reference.py").string();
  const std::string command = "/usr/bin/python3 '" + script + "' '" + (dir / "audio.f32").string() + "' '" +
                              (dir / "cmvn.f32").string() + "' '" + (dir / "features.f32").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const Matrix<float> ours = LfrFbank(config).compute(speech);
  ASSERT_EQ(fs::file_size(dir / "features.f32"), ours.size() * 4);
  std::vector<float> reference(ours.size());
  std::ifstream(dir / "features.f32", std::ios::binary)
      .read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * 4));
  float worst = 0;
  for (std::size_t i = 0; i < reference.size(); ++i)
    worst = std::max(worst, std::fabs(ours.values()[i] - reference[i]));
  EXPECT_LT(worst, 2e-3f);
}

}  // namespace
}  // namespace corvane
