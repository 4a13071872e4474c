/*
 * Turns audio samples into log-mel features normalised per band. The constructor checks the
 * configuration and prepares the transform, window and filter bank once; compute only reads them
 * and works in buffers of its own. There the samples are pre-emphasised, padded, cut into windowed
 * frames and transformed, and the spectra become mel bands, logarithms and normalised values.
 * padOrTruncate then brings the matrix to a fixed width and reports how many of its frames are
 * real.
 */
#include "Corvane/ASR/Cohere/CohereMelSpectrogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <string>

#include "Corvane/ASR/Cohere/CohereAsrConfig.hpp"
#include "Corvane/ASR/Cohere/CohereAsrError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"
#include "platform/dsp/Dft.hpp"
#include "platform/dsp/MatrixMultiply.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double minLogHz = 1000.0;
// 1000 Hz divided by hzPerMel, so the linear and logarithmic parts meet at the same point.
constexpr double minLogMel = 15.0;
constexpr double hzPerMel = 66.666664;
// ln(6.4) / 27: 27 mels above 1 kHz multiply the frequency by 6.4, so mel 42 is 6400 Hz.
constexpr double logStep = 0.068751775;

double hzToMel(double hz) { return hz >= minLogHz ? minLogMel + std::log(hz / minLogHz) / logStep : hz / hzPerMel; }
double melToHz(double mel) {
  return mel >= minLogMel ? minLogHz * std::exp((mel - minLogMel) * logStep) : mel * hzPerMel;
}

// Builds one triangular filter per row over the transform's bins. The nMels + 2 edges are evenly
// spaced in mel; band m rises from edge m to m + 1 and falls to m + 2, so neighbours overlap.
Matrix<float> slaneyFilterBank(int nFFT, int nMels, int sampleRate, float fMin, float fMax) {
  const std::size_t bins = static_cast<std::size_t>(nFFT / 2 + 1);
  Matrix<float> filter({static_cast<std::size_t>(nMels), bins});
  const double melLow = hzToMel(fMin);
  const double melHigh = hzToMel(fMax);
  std::vector<double> hz(static_cast<std::size_t>(nMels) + 2);
  for (std::size_t j = 0; j < hz.size(); ++j)
    hz[j] = melToHz(melLow + static_cast<double>(j) * (melHigh - melLow) / (nMels + 1));
  for (std::size_t m = 0; m < static_cast<std::size_t>(nMels); ++m) {
    const double left = hz[m], centre = hz[m + 1], right = hz[m + 2];
    // Scales each triangle to unit area, so wide high bands don't outweigh narrow low ones. The
    // fixed value stands in for 2 / 1e-10 when the edges almost coincide.
    const double area = right - left <= 1e-10 ? 2e10 : 2.0 / (right - left);
    for (std::size_t k = 0; k < bins; ++k) {
      // Bin k's frequency: at 16000 Hz and 512 points the bins lie 31.25 Hz apart, so bin 32 is
      // 1000 Hz.
      const double f = static_cast<double>(sampleRate) * static_cast<double>(k) / nFFT;
      if (f < left || f > right) continue;
      const double weight =
          f <= centre ? (f - left) / std::max(centre - left, 1e-10) : (right - f) / std::max(right - centre, 1e-10);
      filter(m, k) = static_cast<float>(weight * area);
    }
  }
  return filter;
}

}  // namespace

CohereMelSpectrogram::Config CohereMelSpectrogram::Config::cohere() {
  using namespace CohereAsrConfig;
  return {.sampleRate = CohereAsrConfig::sampleRate,
          .winLength = MelSpec::winLength,
          .hopLength = MelSpec::hopLength,
          .nMels = MelSpec::nMels,
          .fMin = MelSpec::fMin,
          .fMax = MelSpec::fMax,
          .preemph = MelSpec::preemphasis,
          .magPower = MelSpec::magPower,
          .logZeroGuard = MelSpec::logZeroGuard,
          .cmvnEpsilon = MelSpec::cmvnEpsilon};
}

void CohereMelSpectrogram::Config::validate() const {
  const auto invalid = CohereAsrError::invalidConfiguration;
  requireField(sampleRate > 0, "sampleRate", "must be positive", invalid);
  // The window formula divides by winLength - 1, so a length of 1 would divide by zero.
  requireField(winLength >= 2, "winLength", "must be at least 2", invalid);
  // The hop is a divisor in both compute and validFrameCount.
  requireField(hopLength >= 1, "hopLength", "must be at least 1", invalid);
  requireField(nMels >= 1, "nMels", "must be at least 1", invalid);
  requireField(fMin >= 0 && fMax > fMin, "fMax", "must be above fMin, and fMin not negative", invalid);
  requireField(std::isfinite(preemph), "preemph", "must be finite", invalid);
  requireField(magPower > 0 && std::isfinite(magPower), "magPower", "must be positive", invalid);
  requireField(logZeroGuard >= 0 && std::isfinite(logZeroGuard), "logZeroGuard", "must not be negative", invalid);
  requireField(cmvnEpsilon >= 0 && std::isfinite(cmvnEpsilon), "cmvnEpsilon", "must not be negative", invalid);
}

CohereMelSpectrogram::CohereMelSpectrogram(const Config& config) : config_(config) {
  config_.validate();
  // The transform length is the next power of two, 400 giving 512. RealFft::create gets its
  // exponent, here 9.
  nFFT_ = static_cast<int>(std::bit_ceil(static_cast<unsigned>(config_.winLength)));
  fft_ = platform::dsp::RealFft::create(static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(nFFT_))));
  if (!fft_) throw CohereAsrError::invalidConfiguration("FFT setup failed for n=" + std::to_string(nFFT_));

  const int length = std::min(config_.winLength, nFFT_);
  paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
  // Centres the window in the transform: 400 samples in 512 start at 56 and end at 455, with zeros
  // on both sides.
  const int offset = (nFFT_ - length) / 2;
  for (int n = 0; n < length; ++n) {
    // Dividing by winLength - 1 makes the Hann window symmetric, with its first and last values
    // practically zero.
    const float phase = 6.2831855f * static_cast<float>(n) / static_cast<float>(config_.winLength - 1);
    paddedWindow_[static_cast<std::size_t>(offset + n)] = 0.5f * (1.0f - std::cos(phase));
  }
  melFilter_ = slaneyFilterBank(nFFT_, config_.nMels, config_.sampleRate, config_.fMin, config_.fMax);
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

// Whole hops only, and a negative count gives 0. 16000 samples at hop 160 give 100, one less than
// the frames compute makes.
int64_t CohereMelSpectrogram::validFrameCount(int64_t forSamples) const {
  return std::max<int64_t>(0, forSamples) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
  namespace dsp = platform::dsp;
  const std::size_t n = audio.size();
  const std::size_t fftSize = static_cast<std::size_t>(nFFT_);
  const std::size_t half = fftSize / 2;
  const std::size_t bins = half + 1;
  const std::size_t hop = static_cast<std::size_t>(config_.hopLength);

  // Pre-emphasised samples with half a transform of zeros at both ends.
  std::vector<float> padded(n + 2 * half, 0.0f);
  float* samples = padded.data() + half;
  if (config_.preemph != 0 && n >= 2) {
    samples[0] = audio[0];
    // Reads the original audio rather than the samples already written, so the filter doesn't feed
    // back into itself. The first sample has no predecessor and is copied.
    for (std::size_t i = 1; i < n; ++i) samples[i] = audio[i] - config_.preemph * audio[i - 1];
  } else {
    std::copy(audio.begin(), audio.end(), samples);
  }

  // The padding equals one transform length, so this is n / hop + 1: 101 frames for 16000 samples,
  // and one even for empty audio.
  const std::size_t frames = (padded.size() - fftSize) / hop + 1;
  Matrix<float> spectrum({frames, bins});  // frame-major, so that one product makes every band
  std::vector<float> windowed(fftSize), real(half), imag(half);
  const bool power2 = config_.magPower == 2.0f;
  for (std::size_t t = 0; t < frames; ++t) {
    dsp::multiply(padded.data() + t * hop, paddedWindow_.data(), windowed.data(), fftSize);
    // The half-length transform takes even samples as real parts and odd ones as imaginary parts.
    dsp::interleavedToSplit(windowed.data(), real.data(), imag.data(), half);
    fft_->forward(real.data(), imag.data());
    std::span<float> row = spectrum.row(t);
    auto magnitude = [&](float re, float im) {
      const float squared = (0.5f * re) * (0.5f * re) + (0.5f * im) * (0.5f * im);
      return power2 ? squared : std::pow(std::sqrt(squared), config_.magPower);
    };
    // The packed result keeps the zero-frequency bin in real[0] and the highest bin in imag[0].
    // Both are purely real, so they are taken apart here and the loop starts at 1.
    row[0] = magnitude(real[0], 0.0f);
    row[half] = magnitude(imag[0], 0.0f);
    for (std::size_t k = 1; k < half; ++k) row[k] = magnitude(real[k], imag[k]);
  }

  const std::size_t mels = static_cast<std::size_t>(config_.nMels);
  Output output{Matrix<float>({mels, frames}), validFrameCount(static_cast<int64_t>(n))};
  // Multiplies the filters (mels by bins) by the transposed spectrum (bins by frames), which gives
  // the output one row per band.
  dsp::sgemm(false, true, static_cast<int>(mels), static_cast<int>(frames), static_cast<int>(bins), 1.0f,
             melFilter_.data(), static_cast<int>(bins), spectrum.data(), static_cast<int>(bins), 0.0f,
             output.mel.data(), static_cast<int>(frames));
  float* values = output.mel.data();
  // Must precede the logarithm: with the guard 2^-24 a silent band becomes about -16.6 instead of
  // minus infinity.
  dsp::addScalar(values, config_.logZeroGuard, values, output.mel.size());
  dsp::log(values, values, output.mel.size());

  const std::size_t valid = static_cast<std::size_t>(output.validFrames);
  for (std::size_t m = 0; m < mels; ++m) {
    std::span<float> band = output.mel.row(m);
    // The deviation divides by valid - 1, so it needs two frames; a single valid frame keeps its
    // plain log values.
    if (valid > 1) {
      const double mean = std::accumulate(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(valid), 0.0) /
                          static_cast<double>(valid);
      double squares = 0;
      for (std::size_t t = 0; t < valid; ++t) squares += (band[t] - mean) * (band[t] - mean);
      double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
      if (!std::isfinite(deviation)) deviation = 0;
      // The added epsilon keeps the scale finite for a constant band, whose deviation is 0.
      const double scale = 1.0 / (config_.cmvnEpsilon + deviation);
      for (std::size_t t = 0; t < valid; ++t) band[t] = static_cast<float>((band[t] - mean) * scale);
    }
    // Frames after the valid ones took no part in the statistics and are set to zero. There is at
    // least one, as compute makes one frame more than it counts as valid.
    std::fill(band.begin() + static_cast<std::ptrdiff_t>(std::min(valid, frames)), band.end(), 0.0f);
  }
  return output;
}

// Fits the matrix to fixedFrames columns and caps the reported length to match: 5000 valid frames
// cut to 3500 report 3500, while 100 valid frames padded to 3500 still report 100. A matrix
// without rows comes back as it is, with length 0.
std::pair<Matrix<float>, int64_t> CohereMelSpectrogram::padOrTruncate(const Matrix<float>& mel, int64_t validFrames,
                                                                      int64_t fixedFrames) {
  if (mel.rows() == 0) return {mel, 0};
  const int64_t featureLength = std::min(fixedFrames, validFrames);
  const std::size_t fixed = static_cast<std::size_t>(std::max<int64_t>(0, fixedFrames));
  if (mel.cols() == fixed) return {mel, featureLength};
  Matrix<float> fitted({mel.rows(), fixed});
  const std::size_t kept = std::min(mel.cols(), fixed);
  for (std::size_t m = 0; m < mel.rows(); ++m) std::copy_n(mel.row(m).begin(), kept, fitted.row(m).begin());
  return {std::move(fitted), featureLength};
}

}  // namespace corvane
