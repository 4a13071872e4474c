/*
 * Compares the fast mel spectrogram with a slow reference written out in doubles. Reference builds
 * the filterbank, the window and a direct DFT from their formulas, and expectNear reports the
 * largest deviation. Other tests fix the frame counts in both padding modes, the agreement between
 * the memory layouts, the continuity of a stream cut into chunks, and the value that silence
 * takes. The synthetic audio from testAudio is deterministic, so failures can be repeated.
 * Reference's field defaults have to match the default constructor of AudioMelSpectrogram, because
 * the tests pair the two without passing parameters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "Corvane/Shared/AudioMelSpectrogram.hpp"

using corvane::AudioMelSpectrogram;
using PaddingMode = AudioMelSpectrogram::PaddingMode;
using LogFloorMode = AudioMelSpectrogram::LogFloorMode;

namespace {

// The logarithm of a band without energy, about -16.64.
const double lnFloor = std::log(5.9604645e-08);

// Tones and noise with energy in every band, low ones included (pre-emphasis
// damps them), so that every logarithm stays well away from the floor.
std::vector<float> testAudio(std::size_t n) {
  // The fixed seed makes each call produce the same noise. A shorter signal is therefore the
  // beginning of a longer one.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> audio(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    double value = 0.2 * std::sin(2 * std::numbers::pi * 440 * t) + 0.1 * std::sin(2 * std::numbers::pi * 3150 * t);
    // Adds tones at 30, 65, 100 and so on up to 380 Hz. The frequency doubles as the phase, which
    // keeps the tones from all starting at zero together.
    for (double low = 30; low < 400; low += 35) value += 0.15 * std::sin(2 * std::numbers::pi * low * t + low);
    audio[i] = static_cast<float>(value) + noise(random);
  }
  return audio;
}

// The textbook computation in doubles: Slaney mel scale and triangles of unit
// area, a naive DFT, the window centred in the frame.
struct Reference {
  int sampleRate = 16000, nMels = 128, nFFT = 512, hop = 160, win = 400;
  double preemph = 0.97, floor = 5.9604645e-08;

  // Linear up to 1000 Hz, which is mel 15, and logarithmic above it with 27 mels for a factor of
  // 6.4, so that 6400 Hz is mel 42.
  static double hzToMel(double hz) {
    const double fSp = 200.0 / 3;
    return hz < 1000 ? hz / fSp : 1000 / fSp + std::log(hz / 1000) / (std::log(6.4) / 27);
  }
  // Exact inverse of hzToMel with the same switch at mel 15. A change to one has to be made in the
  // other, or the filter edges move.
  static double melToHz(double mel) {
    const double fSp = 200.0 / 3;
    return mel < 1000 / fSp ? fSp * mel : 1000 * std::exp((mel - 1000 / fSp) * (std::log(6.4) / 27));
  }
  // Weight of DFT bin k in triangle m. The nMels + 2 edges are evenly spaced in mel from 0 to half
  // the sample rate, and each triangle spans three of them, so neighbours overlap. Bin 16 of a
  // 512-point transform lies at 16000 * 16 / 512 = 500 Hz. The height 2 / (right - left) gives the
  // triangle an area of 1.
  double filter(int m, int k) const {
    const double top = hzToMel(sampleRate / 2.0);
    auto edge = [&](int i) { return melToHz(top * i / (nMels + 1)); };
    const double left = edge(m), centre = edge(m + 1), right = edge(m + 2);
    const double f = static_cast<double>(sampleRate) * k / nFFT;
    const double height = 2 / (right - left);
    if (f >= left && f < centre) return height * (f - left) / (centre - left);
    if (f >= centre && f <= right) return height * (right - f) / (right - centre);
    return 0;
  }
  // The symmetric form divides by win - 1, so that both the first and the last sample are 0.
  double window(int n) const { return 0.5 * (1 - std::cos(2 * std::numbers::pi * n / (win - 1))); }

  // log-mel of one frame whose window starts at `start` of `signal` and lies at
  // `placement` within the nFFT frame.
  std::vector<double> frame(const std::vector<double>& signal, long start, int placement) const {
    std::vector<double> x(static_cast<std::size_t>(nFFT), 0.0);
    for (int n = 0; n < win; ++n) {
      const long at = start + n;
      // Positions before or after the signal are skipped and stay 0. The index is signed, so that
      // a negative start is caught by this check instead of wrapping around.
      if (at >= 0 && at < static_cast<long>(signal.size())) x[placement + n] = signal[at] * window(n);
    }
    std::vector<double> power(static_cast<std::size_t>(nFFT / 2 + 1));
    // The input is real, so the upper half of the spectrum mirrors the lower one and bins 0 to
    // nFFT / 2 suffice.
    for (int k = 0; k <= nFFT / 2; ++k) {
      double re = 0, im = 0;
      for (int n = 0; n < nFFT; ++n) {
        re += x[n] * std::cos(2 * std::numbers::pi * k * n / nFFT);
        im -= x[n] * std::sin(2 * std::numbers::pi * k * n / nFFT);
      }
      power[k] = re * re + im * im;
    }
    std::vector<double> mel(static_cast<std::size_t>(nMels));
    for (int m = 0; m < nMels; ++m) {
      double energy = 0;
      for (int k = 0; k <= nFFT / 2; ++k) energy += filter(m, k) * power[k];
      // The floor is added, not used as a minimum, and keeps the logarithm finite when the energy
      // is 0.
      mel[m] = std::log(energy + floor);
    }
    return mel;
  }

  // Centre mode, pre-emphasised, frame-major.
  std::vector<double> flatTransposed(const std::vector<float>& audio, float last) const {
    const int pad = nFFT / 2;
    std::vector<double> signal(audio.size() + 2 * pad, 0.0);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      // Each sample loses preemph times its predecessor; the first one uses the caller's last
      // sample instead. The zeros on both sides are left as they are, so the filter does not run
      // on into the padding.
      signal[pad + i] = audio[i] - preemph * (i == 0 ? last : audio[i - 1]);
    }
    // For 4000 samples the padded signal has 4512, and (4512 - 400) / 160 + 1 gives 26 in integer
    // division.
    const long frames = (static_cast<long>(signal.size()) - win) / hop + 1;
    std::vector<double> out;
    for (long t = 0; t < frames; ++t) {
      // With 512 and 400 the window is shifted by 56 samples. The shift applies both to the
      // reading position and to the place in the frame, so the window is centred without moving
      // the signal inside the frame.
      const auto mel = frame(signal, t * hop + (nFFT - win) / 2, (nFFT - win) / 2);
      out.insert(out.end(), mel.begin(), mel.end());
    }
    return out;
  }
};

// Reports the single worst element instead of one failure per element. The fatal size check leaves
// this helper before a mismatch could be indexed, but the calling test carries on.
void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  double worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::abs(actual[i] - expected[i]) > worst) {
      worst = std::abs(actual[i] - expected[i]);
      at = i;
    }
  }
  EXPECT_LT(worst, tolerance) << "at " << at << ": " << actual[at] << " vs " << expected[at];
}

TEST(AudioMelSpectrogram, MatchesANaiveDftAndTheSlaneyFilterbank) {
  const std::vector<float> audio = testAudio(4000);
  AudioMelSpectrogram mel;
  const auto result = mel.computeFlatTransposed(audio, 0.1f);
  EXPECT_EQ(result.melLength, 26);
  expectNear(result.mel, Reference().flatTransposed(audio, 0.1f), 1e-4);

  // A length that is not a power of two runs through the complex transform.
  Reference other;
  other.nFFT = 480;
  other.nMels = 80;
  AudioMelSpectrogram mel480(16000, 80, 480);
  expectNear(mel480.computeFlatTransposed(audio, 0.1f).mel, other.flatTransposed(audio, 0.1f), 1e-4);

  // The nested layout: no padding, no pre-emphasis, window at the frame start.
  const auto nested = mel.compute(audio);
  // Without padding, (4000 - 400) / 160 + 1 gives 23 frames. The loop below samples the first, the
  // middle and the last of them.
  ASSERT_EQ(nested.melLength, 23);
  const std::vector<double> plain(audio.begin(), audio.end());
  for (int t : {0, 11, 22}) {
    const auto expected = Reference().frame(plain, t * 160, 0);
    for (int m = 0; m < 128; ++m) EXPECT_NEAR(nested.mel[0][m][t], expected[m], 1e-4) << t << "/" << m;
  }
}

// Centre mode adds 512 zeros and counts by the 400-sample window: 16000 gives 16112 / 160 + 1 =
// 101. The pre-padded counts follow (n - 512) / 160 + 1 with truncating division, so 671 still
// gives 1 and 672 gives 2, while 511 truncates to 0 + 1 = 1.
TEST(AudioMelSpectrogram, FrameCountsAndPadding) {
  AudioMelSpectrogram mel;
  struct Case {
    std::size_t samples;
    PaddingMode mode;
    int melLength;
  };
  const Case cases[] = {
      {16000, PaddingMode::center, 101}, {15950, PaddingMode::center, 101}, {1, PaddingMode::center, 1},
      {300, PaddingMode::prePadded, 0},  {511, PaddingMode::prePadded, 1},  {512, PaddingMode::prePadded, 1},
      {671, PaddingMode::prePadded, 1},  {672, PaddingMode::prePadded, 2},  {0, PaddingMode::center, 0},
  };
  for (const Case& c : cases) {
    const auto result = mel.computeFlatTransposed(testAudio(c.samples), 0, c.mode);
    EXPECT_EQ(result.melLength, c.melLength) << c.samples;
    if (c.melLength == 0) {
      // Without a single frame the result still carries one row of 128 zeros, so numFrames and
      // melLength differ here.
      EXPECT_EQ(result.numFrames, 1);
      EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
    } else {
      EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(c.melLength) * 128);
    }
  }

  // Rounding up to padTo: the extra frames hold 0, not the floor.
  AudioMelSpectrogram padded(16000, 128, 512, 160, 400, 0.97f, 4);
  // 101 frames are rounded up to 104, the next multiple of 4. Rows of this layout are numFrames
  // apart, so indexing by melLength would drift from the second band on.
  const auto flat = padded.computeFlat(testAudio(16000), 0);
  EXPECT_EQ(flat.melLength, 101);
  EXPECT_EQ(flat.numFrames, 104);
  for (int m = 0; m < 128; ++m) {
    EXPECT_NE(flat.mel[m * 104 + 100], 0.0f);
    for (int t = 101; t < 104; ++t) EXPECT_EQ(flat.mel[m * 104 + t], 0.0f);
  }
  // A negative padTo turns the rounding off.
  EXPECT_EQ(AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, -3).computeFlat(testAudio(16000), 0).numFrames, 101);
}

TEST(AudioMelSpectrogram, LayoutsAgreeAndChunksContinueTheStream) {
  AudioMelSpectrogram mel;
  const std::vector<float> audio = testAudio(8000);
  const auto flat = mel.computeFlat(audio, 0.2f);
  const auto transposed = mel.computeFlatTransposed(audio, 0.2f);
  ASSERT_EQ(flat.numFrames, transposed.numFrames);
  for (int t = 0; t < flat.numFrames; ++t) {
    // One layout keeps a band's frames together and the other a frame's bands. The values must be
    // identical, not just close.
    for (int m = 0; m < 128; ++m) ASSERT_EQ(flat.mel[m * flat.numFrames + t], transposed.mel[t * 128 + m]);
  }

  // A second chunk that starts on a hop boundary, given the first chunk's last
  // sample, yields the frames of the whole stream. Its frames sit at other rows of
  // the filterbank product, which the BLAS may sum in another order: equal up to rounding.
  const auto whole = mel.computeFlatTransposed(audio, 0, PaddingMode::prePadded);
  // 4800 is 30 hops of 160, so frame t of the chunk is frame t + 30 of the whole. Sample 4799 is
  // passed in because pre-emphasis of the chunk's first sample needs it.
  const std::vector<float> second(audio.begin() + 4800, audio.end());
  const auto chunk = mel.computeFlatTransposed(second, audio[4799], PaddingMode::prePadded);
  ASSERT_GT(chunk.melLength, 0);
  for (int t = 0; t < chunk.melLength; ++t) {
    for (int m = 0; m < 128; ++m) ASSERT_NEAR(chunk.mel[t * 128 + m], whole.mel[(t + 30) * 128 + m], 1e-5f) << t;
  }
}

TEST(AudioMelSpectrogram, SilenceAndFramesPastTheEndSitOnTheFloor) {
  // Silence must land on the same value whether the floor is added or used as a lower limit.
  for (LogFloorMode mode : {LogFloorMode::additive, LogFloorMode::clamped}) {
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f, mode);
    const auto silent = mel.computeFlatTransposed(std::vector<float>(1600, 0.0f), 0);
    for (float value : silent.mel) ASSERT_NEAR(value, lnFloor, 1e-5);
  }
  AudioMelSpectrogram mel;
  // 1600 samples give 11 frames by themselves. Asking for 30 adds frames that see no audio, and
  // the last one lies on the floor, while frame 5 is clearly above it.
  const auto longer = mel.computeFlatTransposed(testAudio(1600), 0, PaddingMode::center, 30);
  EXPECT_EQ(longer.melLength, 30);
  for (int m = 0; m < 128; ++m) EXPECT_NEAR(longer.mel[29 * 128 + m], lnFloor, 1e-5);
  EXPECT_GT(longer.mel[5 * 128], lnFloor + 1);

  // A length the transform refuses leaves every spectrum at zero.
  AudioMelSpectrogram refused(16000, 40, 400, 160, 400);
  for (float value : refused.computeFlat(testAudio(1600), 0).mel) ASSERT_NEAR(value, lnFloor, 1e-5);
}

TEST(AudioMelSpectrogram, WindowsFilterbankAndTheNestedFrameCount) {
  AudioMelSpectrogram symmetric;
  const auto& w = symmetric.getHannWindow();
  ASSERT_EQ(w.size(), 400u);
  EXPECT_NEAR(w.front(), 0.0f, 1e-4);
  EXPECT_NEAR(w.back(), 0.0f, 1e-4);
  AudioMelSpectrogram periodic(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f, LogFloorMode::additive, true);
  // The periodic form divides by 400 instead of 399. That puts the peak of 1 exactly on sample 200
  // and leaves sample 399 at about 6.17e-5.
  EXPECT_NEAR(periodic.getHannWindow()[200], 1.0f, 1e-4);
  EXPECT_NEAR(periodic.getHannWindow()[399], 6.17e-5f, 1e-4);

  ASSERT_EQ(symmetric.getFilterbank().size(), 128u);
  EXPECT_EQ(symmetric.getFilterbank()[0].size(), 257u);
  EXPECT_EQ(symmetric.nFFT(), 512);
  EXPECT_FLOAT_EQ(symmetric.preemph(), 0.97f);

  // The nested count follows (n - 400) / 160 + 1 with division that truncates towards zero: 399
  // samples give 0 + 1 = 1 frame, and 239 give -1 + 1 = 0. With no frames the nested result is
  // empty, unlike the flat layouts.
  EXPECT_EQ(symmetric.compute(testAudio(399)).melLength, 1);
  const auto none = symmetric.compute(testAudio(239));
  EXPECT_EQ(none.melLength, 0);
  EXPECT_TRUE(none.mel.empty());
}

}  // namespace
