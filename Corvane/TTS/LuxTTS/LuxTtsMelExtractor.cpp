/*
 * Converts audio samples into a log-mel spectrogram with one row per hop. The clip is mirrored at
 * both ends, cut into overlapping windowed frames and transformed to magnitudes, which are then
 * weighted by triangular mel filters and put on a log scale. The window and filterbank are built
 * once on first use and shared by all extractors, while each extractor owns its transform setup.
 */
#include "Corvane/TTS/LuxTTS/LuxTtsMelExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "Corvane/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "platform/dsp/MatrixMultiply.hpp"

namespace corvane {

namespace {

constexpr std::size_t nFFT = LuxTtsConstants::nFFT;
// The spectrum of real input is symmetric, so the bins from zero to Nyquist hold all of it.
constexpr std::size_t bins = nFFT / 2 + 1;
constexpr std::size_t nMels = LuxTtsConstants::nMels;
constexpr std::int64_t hop = LuxTtsConstants::hopLength;
// Half a frame on each side centres frame r on audio sample r * hop.
constexpr std::size_t padding = nFFT / 2;

// These two are inverses of each other; 0 Hz maps to 0 mel and 700 Hz to about 781 mel.
double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

}  // namespace

std::span<const float> LuxTtsMelExtractor::hannWindow() {
  static const std::vector<float> window = [] {
    std::vector<float> values(nFFT);
    for (std::size_t i = 0; i < nFFT; ++i) {
      // One full cosine period spans 1024 samples: index 0 gives 0, 256 gives 0.5 and 512 gives 1.
      // The divisor is a literal, so it must change along with nFFT.
      values[i] = 0.5f * (1.0f - std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 1024.0f));
    }
    return values;
  }();
  return window;
}

MatrixView<const float> LuxTtsMelExtractor::melFilterbank() {
  static const Matrix<float> filterbank = [] {
    const double nyquist = LuxTtsConstants::melSampleRate / 2.0;
    std::vector<double> edges(nMels + 2);
    // Edges are evenly spaced in mel, not in hertz. Each filter uses three neighbouring edges,
    // hence two more edges than filters.
    for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = melToHz(hzToMel(nyquist) * i / (nMels + 1));
    Matrix<float> weights({nMels, bins});
    for (std::size_t b = 0; b < nMels; ++b) {
      for (std::size_t k = 0; k < bins; ++k) {
        const double frequency = nyquist * k / (bins - 1);
        const double rising = (frequency - edges[b]) / (edges[b + 1] - edges[b]);
        const double falling = (edges[b + 2] - frequency) / (edges[b + 2] - edges[b + 1]);
        // The lower slope wins, and negative values outside the triangle become 0. With edges 100,
        // 200 and 400, a bin at 150 gets min(0.5, 1.25) = 0.5 and one at 450 gets 0.
        weights(b, k) = static_cast<float>(std::max(0.0, std::min(rising, falling)));
      }
    }
    return weights;
  }();
  return filterbank.view();
}

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : fftSetup_(platform::dsp::DftSetup::create(nFFT, platform::dsp::DftDirection::forward)) {}

// Rounds to the nearest whole number of hops: with a hop of 256, 1000 samples give 1128 / 256 = 4
// frames.
std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) { return (sampleCount + hop / 2) / hop; }

Matrix<float> LuxTtsMelExtractor::extract(std::span<const float> audio) const {
  const auto n = static_cast<std::int64_t>(audio.size());
  // A clip that rounds to zero frames, or a missing transform setup, gives a matrix with no rows
  // instead of an error.
  if (n == 0 || n + hop / 2 < hop || !fftSetup_) return Matrix<float>({0, nMels});

  // Reflect padding without repeating the edge sample; a clip shorter than the padding
  // takes its far end where the reflection runs past it.
  std::vector<float> padded(audio.size() + nFFT);
  std::copy(audio.begin(), audio.end(), padded.begin() + padding);
  // With a padding of 2, the samples a b c d become c b a b c d c b.
  for (std::int64_t k = 1; k <= static_cast<std::int64_t>(padding); ++k) {
    padded[padding - k] = audio[std::min(k, n - 1)];
    padded[padding - 1 + n + k] = audio[std::max(n - 1 - k, std::int64_t{0})];
  }

  const std::int64_t rows = frameCount(n);
  const std::span<const float> window = hannWindow();
  std::vector<float> real(nFFT), imag(nFFT), realOut(nFFT), imagOut(nFFT);
  Matrix<float> magnitudes({static_cast<std::size_t>(rows), bins});
  for (std::int64_t r = 0; r < rows; ++r) {
    // The last frame stays inside the padded buffer, because rounding keeps (rows - 1) * hop no
    // greater than n.
    const float* frame = padded.data() + r * hop;
    for (std::size_t i = 0; i < nFFT; ++i) real[i] = frame[i] * window[i];
    std::fill(imag.begin(), imag.end(), 0.0f);
    fftSetup_->execute(real.data(), imag.data(), realOut.data(), imagOut.data());
    const std::span<float> row = magnitudes.row(static_cast<std::size_t>(r));
    for (std::size_t k = 0; k < bins; ++k) row[k] = std::sqrt(realOut[k] * realOut[k] + imagOut[k] * imagOut[k]);
  }

  Matrix<float> mel({static_cast<std::size_t>(rows), nMels});
  const MatrixView<const float> filterbank = melFilterbank();
  // Multiplies rows x bins by the transposed filterbank, bins x nMels, to get rows x nMels. The
  // final factor of 0 means that the old contents of mel are not added in.
  platform::dsp::sgemm(false, true, static_cast<int>(rows), static_cast<int>(nMels), static_cast<int>(bins), 1.0f,
                       magnitudes.view().data(), static_cast<int>(bins), filterbank.data(), static_cast<int>(bins),
                       0.0f, mel.view().data(), static_cast<int>(nMels));
  // The floor keeps silent bands from reaching log(0), which is negative infinity.
  for (float& value : mel.view().values()) value = std::log(std::max(value, LuxTtsConstants::logMelFloor));
  return mel;
}

}  // namespace corvane
