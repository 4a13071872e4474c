#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "Corvane/TTS/LuxTTS/LuxTtsMelExtractor.hpp"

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

}  // namespace
