/*
 * Turns a waveform into stacked log mel features. The constructor checks the settings first, then
 * derives from them the transform length, the window and the filter banks, which stay fixed
 * afterwards. For each call, compute gets one row of log energies per frame from fbank, joins
 * neighbouring rows into wider ones and finally applies the optional shift and scale.
 */
#include "Corvane/ASR/Shared/LfrFbank.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <string>

#include "Corvane/ASR/Parakeet/ASRError.hpp"
#include "Corvane/Shared/ConfigCheck.hpp"
#include "platform/dsp/Dft.hpp"
#include "platform/dsp/MatrixMultiply.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace {

double melOf(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

// Triangles between equally spaced mel points, weighted in the mel domain.
Matrix<float> kaldiMelBanks(int nMels, int fftLength, int sampleRate, float lowFreq) {
  const std::size_t bins = static_cast<std::size_t>(fftLength / 2);
  Matrix<float> banks({static_cast<std::size_t>(nMels), bins});
  const double melLow = melOf(lowFreq);
  // nMels triangles need nMels + 2 edge points, hence nMels + 1 equal intervals: 80 bands divide
  // the range into 81. Each band starts at the centre of the one before it.
  const double melDelta = (melOf(0.5 * sampleRate) - melLow) / (nMels + 1);
  for (std::size_t m = 0; m < static_cast<std::size_t>(nMels); ++m) {
    const double left = melLow + static_cast<double>(m) * melDelta;
    const double centre = left + melDelta;
    const double right = centre + melDelta;
    for (std::size_t k = 0; k < bins; ++k) {
      const double mel = melOf(static_cast<double>(sampleRate) * static_cast<double>(k) / fftLength);
      // Bins on or outside the edges are skipped, not written, so the result depends on the matrix
      // starting out filled with zeros.
      if (mel <= left || mel >= right) continue;
      banks(m, k) =
          static_cast<float>(mel <= centre ? (mel - left) / (centre - left) : (right - mel) / (right - centre));
    }
  }
  return banks;
}

}  // namespace

void LfrFbank::Config::validate() const {
  const auto invalid = ASRError::processingFailed;
  requireField(sampleRate > 0, "sampleRate", "must be positive", invalid);
  // The window divides by frameLength - 1, which would be zero for a single sample.
  requireField(frameLength >= 2, "frameLength", "must be at least 2", invalid);
  requireField(frameShift >= 1, "frameShift", "must be at least 1", invalid);
  requireField(nMels >= 1, "nMels", "must be at least 1", invalid);
  // Keeps the mel range above zero width, so the triangle slopes never divide by zero. A NaN fails
  // both comparisons and is rejected too.
  requireField(lowFreq >= 0 && lowFreq < 0.5f * static_cast<float>(sampleRate), "lowFreq",
               "must lie below half the sample rate", invalid);
  requireField(std::isfinite(preemphasis), "preemphasis", "must be finite", invalid);
  requireField(lfrM >= 1 && lfrN >= 1, "lfrM", "and lfrN must be at least 1", invalid);
  const std::size_t width = static_cast<std::size_t>(nMels) * static_cast<std::size_t>(lfrM);
  requireField((cmvnShift.empty() && cmvnScale.empty()) || (cmvnShift.size() == width && cmvnScale.size() == width),
               "cmvnShift", "and cmvnScale must both be empty or hold nMels × lfrM values", invalid);
}

LfrFbank::LfrFbank(Config config) : config_(std::move(config)) {
  config_.validate();
  // Rounds up to a power of two: 400 becomes 512, while 512 stays as it is.
  fftLength_ = static_cast<int>(std::bit_ceil(static_cast<unsigned>(config_.frameLength)));
  // For a power of two the count of trailing zero bits is its base-2 logarithm, so 512 gives 9.
  fft_ = platform::dsp::RealFft::create(static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(fftLength_))));
  if (!fft_) throw ASRError::processingFailed("FFT setup failed for n=" + std::to_string(fftLength_));
  window_.resize(static_cast<std::size_t>(config_.frameLength));
  const double step = 2.0 * M_PI / (config_.frameLength - 1);
  for (std::size_t n = 0; n < window_.size(); ++n)
    window_[n] = static_cast<float>(0.54 - 0.46 * std::cos(step * static_cast<double>(n)));
  melBanks_ = kaldiMelBanks(config_.nMels, fftLength_, config_.sampleRate, config_.lowFreq);
}

LfrFbank::~LfrFbank() = default;

Matrix<float> LfrFbank::fbank(std::span<const float> samples) const {
  namespace dsp = platform::dsp;
  const std::size_t length = static_cast<std::size_t>(config_.frameLength);
  const std::size_t shift = static_cast<std::size_t>(config_.frameShift);
  // The size test comes first because the unsigned subtraction would wrap for short input. With
  // the defaults, 16000 samples give 1 + 15600 / 160 = 98 frames, and the leftover samples are
  // dropped.
  const std::size_t frames = samples.size() < length ? 0 : 1 + (samples.size() - length) / shift;
  const std::size_t half = static_cast<std::size_t>(fftLength_ / 2);
  const std::size_t mels = static_cast<std::size_t>(config_.nMels);

  Matrix<float> power({frames, half});
  // Only the first frameLength entries are rewritten per frame, so the zero padding behind them
  // lasts through the whole loop.
  std::vector<float> frame(static_cast<std::size_t>(fftLength_), 0.0f), real(half), imag(half);
  for (std::size_t t = 0; t < frames; ++t) {
    const float* source = samples.data() + t * shift;
    const float mean = dsp::mean(source, length);
    for (std::size_t i = 0; i < length; ++i) frame[i] = source[i] - mean;
    // Runs backwards so that frame[i - 1] still holds its unfiltered value; going forwards would
    // feed filtered samples into later ones. The first sample comes last for the same reason.
    for (std::size_t i = length - 1; i > 0; --i) frame[i] -= config_.preemphasis * frame[i - 1];
    frame[0] -= config_.preemphasis * frame[0];
    dsp::multiply(frame.data(), window_.data(), frame.data(), length);
    dsp::interleavedToSplit(frame.data(), real.data(), imag.data(), half);
    fft_->forward(real.data(), imag.data());
    // The transform gives twice the DFT; the Nyquist bin (in imag[0]) is not used.
    std::span<float> row = power.row(t);
    // Power is squared, so undoing the factor of two takes 0.25.
    row[0] = 0.25f * real[0] * real[0];
    for (std::size_t k = 1; k < half; ++k) row[k] = 0.25f * (real[k] * real[k] + imag[k] * imag[k]);
  }

  Matrix<float> energies({frames, mels});
  if (frames == 0) return energies;
  // Computes power [frames × half] times the transposed banks [half × mels], so each output is one
  // frame's power summed under one triangle.
  dsp::sgemm(false, true, static_cast<int>(frames), static_cast<int>(mels), static_cast<int>(half), 1.0f, power.data(),
             static_cast<int>(half), melBanks_.data(), static_cast<int>(half), 0.0f, energies.data(),
             static_cast<int>(mels));
  for (float& value : energies.values()) value = std::log(std::max(value, FLT_EPSILON));
  return energies;
}

Matrix<float> LfrFbank::compute(std::span<const float> samples) const {
  const Matrix<float> frames = fbank(samples);
  const std::size_t count = frames.rows();
  const std::size_t mels = frames.cols();
  const std::size_t m = static_cast<std::size_t>(config_.lfrM);
  const std::size_t n = static_cast<std::size_t>(config_.lfrN);
  // Rounds up, so a last partial step still gets a row: 98 frames with lfrN 6 give 17. No frames
  // give no rows, which also keeps count - 1 below from wrapping.
  const std::size_t outputs = (count + n - 1) / n;
  const std::size_t leftPadding = (m - 1) / 2;
  Matrix<float> stacked({outputs, mels * m});
  for (std::size_t i = 0; i < outputs; ++i) {
    for (std::size_t j = 0; j < m; ++j) {
      // Position in the frames with `leftPadding` copies of the first one before them;
      // past the end, the last frame again.
      const std::size_t padded = i * n + j;
      // With lfrM 7 the left padding is 3, so row 0 takes frames 0, 0, 0, 0, 1, 2, 3. Of 98
      // frames, row 16 takes 93 to 97 and then 97 twice more.
      const std::size_t source = padded < leftPadding ? 0 : std::min(padded - leftPadding, count - 1);
      std::copy_n(frames.row(source).begin(), mels, stacked.row(i).begin() + static_cast<std::ptrdiff_t>(j * mels));
    }
  }
  // Testing one vector is enough, since validate accepts only both empty or both of full width.
  if (!config_.cmvnShift.empty()) {
    for (std::size_t i = 0; i < outputs; ++i) {
      std::span<float> row = stacked.row(i);
      for (std::size_t k = 0; k < row.size(); ++k) row[k] = (row[k] + config_.cmvnShift[k]) * config_.cmvnScale[k];
    }
  }
  return stacked;
}

}  // namespace corvane
