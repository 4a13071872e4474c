#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "Corvane/Shared/AudioConverter.hpp"
#include "Corvane/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "Corvane/tests/support/SpokenAudio.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using corvane::LuxTtsMelExtractor;

// Noise over two tones, the same on every run.
std::vector<float> testSignal(std::size_t count) {
  std::vector<float> samples(count);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 8) / (1 << 24) - 0.5;
    const double t = static_cast<double>(i) / 24000.0;
    samples[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                    0.2 * std::sin(2 * std::numbers::pi * 3150 * t) + 0.1 * noise);
  }
  return samples;
}

// The features written out in double precision with a direct transform: reflect padding,
// periodic Hann window, magnitudes, HTK triangles, floor and logarithm.
std::vector<std::vector<double>> referenceFeatures(const std::vector<float>& audio) {
  const auto n = static_cast<std::int64_t>(audio.size());
  std::vector<double> padded(audio.size() + 1024);
  for (std::int64_t i = 0; i < n; ++i) padded[512 + i] = audio[i];
  for (std::int64_t k = 1; k <= 512; ++k) {
    // A clip shorter than the padding takes its far end where the reflection runs past it.
    padded[512 - k] = audio[std::min(k, n - 1)];
    padded[511 + n + k] = audio[std::max(n - 1 - k, std::int64_t{0})];
  }
  const auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  std::vector<double> edges(102);
  for (int i = 0; i < 102; ++i) edges[i] = 700.0 * (std::pow(10.0, mel(12000.0) * i / 101 / 2595.0) - 1.0);
  std::vector<std::vector<double>> rows;
  for (std::int64_t r = 0; r < (n + 128) / 256; ++r) {
    std::vector<double> magnitude(513);
    for (int k = 0; k < 513; ++k) {
      double re = 0, im = 0;
      for (int j = 0; j < 1024; ++j) {
        const double x = padded[r * 256 + j] * 0.5 * (1 - std::cos(2 * std::numbers::pi * j / 1024));
        re += x * std::cos(2 * std::numbers::pi * j * k / 1024);
        im -= x * std::sin(2 * std::numbers::pi * j * k / 1024);
      }
      magnitude[k] = std::hypot(re, im);
    }
    std::vector<double> row(100);
    for (int b = 0; b < 100; ++b) {
      double sum = 0;
      for (int k = 0; k < 513; ++k) {
        const double f = 12000.0 * k / 512;
        const double w =
            std::min((f - edges[b]) / (edges[b + 1] - edges[b]), (edges[b + 2] - f) / (edges[b + 2] - edges[b + 1]));
        sum += std::max(0.0, w) * magnitude[k];
      }
      row[b] = std::log(std::max(sum, 1e-7));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(LuxTtsMelExtractor, MatchesTheFeaturesWrittenOut) {
  // A clip shorter than the padding reflects past its ends.
  const std::vector<float> shortClip = testSignal(200);
  const corvane::Matrix<float> shortFeatures = LuxTtsMelExtractor().extract(shortClip);
  const auto shortReference = referenceFeatures(shortClip);
  ASSERT_EQ(shortFeatures.extent(0), 1u);
  for (std::size_t b = 0; b < 100; ++b) EXPECT_NEAR(shortFeatures(0, b), shortReference[0][b], 1e-3) << b;

  const std::vector<float> audio = testSignal(2000);
  const corvane::Matrix<float> features = LuxTtsMelExtractor().extract(audio);
  const auto reference = referenceFeatures(audio);
  ASSERT_EQ(features.extent(0), reference.size());
  ASSERT_EQ(features.extent(1), 100u);
  // Single precision against double: every band is well above the floor for this signal,
  // so 1e-3 in the logarithm is a relative error of 0.1 % in the band's magnitude.
  for (std::size_t r = 0; r < reference.size(); ++r) {
    for (std::size_t b = 0; b < 100; ++b) EXPECT_NEAR(features(r, b), reference[r][b], 1e-3) << r << "," << b;
  }
  EXPECT_EQ(LuxTtsMelExtractor().extract(audio).view().values()[0], features.view().values()[0]);
}

TEST(LuxTtsMelExtractor, CountsRowsAndFloorsSilence) {
  const LuxTtsMelExtractor extractor;
  for (const auto& [samples, rows] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 0}, {127, 0}, {128, 1}, {200, 1}, {384, 2}, {120000, 469}}) {
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(samples), rows) << samples;
    EXPECT_EQ(extractor.extract(std::vector<float>(samples, 0.0f)).extent(0), static_cast<std::size_t>(rows));
  }
  const corvane::Matrix<float> silence = extractor.extract(std::vector<float>(384, 0.0f));
  for (const float value : silence.view().values()) {
    EXPECT_NEAR(value, -16.118095f, 1e-5f);
  }
  const auto filterbank = LuxTtsMelExtractor::melFilterbank();
  EXPECT_EQ(filterbank(0, 0), 0.0f);
  for (const float weight : filterbank.values()) EXPECT_LE(weight, 1.0f);
}

// Spoken English (espeak-ng, resampled to 24 kHz) against the independent numpy
// transcription of Corvane/tests/TTS/LuxTTS/luxtts_reference.py (Debian's python3: numpy's
// real FFT in 64-bit floats). A band no more than 8 below its frame's loudest band (its
// magnitude at least e^-8 of the loudest, 70 dB down) agrees within 0.005 in the log (0.5 %);
// bands below that are the 32-bit transform's round-off (the speech has nothing above
// 11 kHz) and only have to stay down there.
TEST(LuxTtsMelExtractor, MatchesTheNumpyReferenceOnSpeech) {
  if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
    GTEST_SKIP() << "Debian's python3 with python3-numpy is needed for the numpy reference";
  const char* source = std::getenv("VESK_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "VESK_SOURCE_DIR names the repository (CTest sets it)";
  const vesk::testing::TempDir dir;
  corvane::testing::speakToFile("The weather is nice today, and we have three cats.", dir / "speech.wav");
  const std::vector<float> audio = corvane::AudioConverter(24000.0).resampleAudioFile(dir / "speech.wav");
  ASSERT_GT(audio.size(), 24000u);
  std::ofstream(dir / "audio.f32", std::ios::binary)
      .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
  std::ofstream(dir / "job.json")
      << nlohmann::json{{"audio", (dir / "audio.f32").string()}, {"output", (dir / "mel.f64").string()}}.dump();
  const std::string command = "/usr/bin/python3 '" + std::string(source) +
                              "/Corvane/tests/TTS/LuxTTS/luxtts_reference.py' mel '" + (dir / "job.json").string() +
                              "' '" + (dir / "result.json").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto rows = nlohmann::json::parse(std::ifstream(dir / "result.json"))["rows"].get<std::size_t>();
  std::vector<double> reference(rows * 100);
  std::ifstream(dir / "mel.f64", std::ios::binary)
      .read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * sizeof(double)));

  const corvane::Matrix<float> ours = LuxTtsMelExtractor().extract(audio);
  ASSERT_EQ(ours.rows(), rows);
  double largest = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const double* expected = reference.data() + row * 100;
    const double loudest = *std::max_element(expected, expected + 100);
    for (std::size_t band = 0; band < 100; ++band) {
      if (expected[band] >= loudest - 8)
        largest = std::max(largest, std::abs(ours(row, band) - expected[band]));
      else
        EXPECT_LT(ours(row, band), loudest - 6) << "row " << row << " band " << band;
    }
  }
  EXPECT_LT(largest, 0.005) << "largest difference of a log value within 70 dB of its frame's loudest band";
}

}  // namespace
