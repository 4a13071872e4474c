/*
 * Builds a window, a triangular mel filterbank and a DFT setup once, then turns audio into log-mel
 * energies along two paths. compute takes one frame at a time through powerSpectrum and logOf,
 * with buffers of its own. The flat calls meet in computeFlatLayout, which writes a padded,
 * pre-emphasised copy of the input to signal_, transforms its frames in pairs, gathers up to 64
 * power spectra in powerBlock_ and multiplies them by the filterbank in one go. That path
 * overwrites the member scratch at each step, so the order of window, transform, split and product
 * matters.
 */
#include "Corvane/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/Dft.hpp"
#include "platform/dsp/MatrixMultiply.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {
namespace dsp = platform::dsp;

namespace {

// Frames whose power spectra are gathered before one matrix product with the
// filterbank.
constexpr int blockFrames = 64;

// The mel scale is linear up to 1000 Hz, at 200/3 Hz per mel, and logarithmic above, with 27 mels
// for each factor of 6.4. So 1000 Hz is mel 15 and 6400 Hz is mel 15 + 27 = 42.
constexpr float fSp = 200.0f / 3.0f;
constexpr float minLogHz = 1000.0f;
constexpr float minLogMel = minLogHz / fSp;
const float logStep = std::log(6.4f) / 27.0f;

float hzToMel(float hz) { return hz < minLogHz ? hz / fSp : minLogMel + std::log(hz / minLogHz) / logStep; }

// The inverse of hzToMel. Both switch at the same point (1000 Hz, mel 15), where the two branches
// agree, so edges survive the round trip in the constructor.
float melToHz(float mel) { return mel < minLogMel ? fSp * mel : minLogHz * std::exp((mel - minLogMel) * logStep); }

}  // namespace

// padTo is raised to at least 1 because computeFlatLayout divides by it when it rounds the frame
// count up.
AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(std::max(1, padTo)),
      windowPeriodic_(windowPeriodic) {
  if (winLength_ > 0) {
    // The periodic window divides by its length, the symmetric one by length − 1, which brings the
    // last sample back to 0. For 400 samples the cosine's period is 400 or 399.
    const float denominator = static_cast<float>(windowPeriodic_ ? winLength_ : winLength_ - 1);
    hannWindow_.resize(static_cast<std::size_t>(winLength_));
    for (int n = 0; n < winLength_; ++n) {
      hannWindow_[static_cast<std::size_t>(n)] =
          0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(n) / denominator));
    }
  }

  // The spectrum of a real frame mirrors itself above nFFT/2, so only these bins are kept: 257 for
  // 512 points.
  const int bins = nFFT_ / 2 + 1;
  const float melMin = hzToMel(fMin_);
  const float melMax = hzToMel(fMax_);
  // Edges evenly spaced in mels, two more than there are filters: filter i rises from edge i to
  // edge i + 1 and falls to edge i + 2, so each filter overlaps its neighbours.
  std::vector<float> hz(static_cast<std::size_t>(nMels_) + 2);
  for (std::size_t i = 0; i < hz.size(); ++i) {
    hz[i] = melToHz(melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels_ + 1));
  }
  melFilterbank_.assign(static_cast<std::size_t>(nMels_), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
  for (int i = 0; i < nMels_; ++i) {
    const float left = hz[static_cast<std::size_t>(i)];
    const float centre = hz[static_cast<std::size_t>(i) + 1];
    const float right = hz[static_cast<std::size_t>(i) + 2];
    // The height that gives a triangle of this width an area of 1 in Hz: wide filters at high
    // frequencies get lower peaks.
    const float scale = 2.0f / (right - left);
    for (int k = 0; k < bins; ++k) {
      // Bin k in Hz: at 16000 Hz and 512 points the bins lie 31.25 Hz apart.
      const float freq = static_cast<float>(sampleRate_) * static_cast<float>(k) / static_cast<float>(nFFT_);
      float weight = 0;
      // A bin exactly on the centre goes to the falling side, where it gets the full height. The
      // strict comparison also keeps this branch's divisor above zero.
      if (left <= freq && freq < centre) {
        weight = scale * (freq - left) / (centre - left);
      } else if (centre <= freq && freq <= right) {
        weight = scale * (right - freq) / (right - centre);
      }
      melFilterbank_[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)] = weight;
    }
    // The same rows end to end, nMels × bins, as the matrix product in computeFlatLayout needs
    // them; compute uses the nested rows. The two copies must stay equal.
    melFilterbankFlat_.insert(melFilterbankFlat_.end(), melFilterbank_[static_cast<std::size_t>(i)].begin(),
                              melFilterbank_[static_cast<std::size_t>(i)].end());
  }

  // Without a setup both paths take the power as zero, so every computed energy ends at the log of
  // the floor.
  if (nFFT_ > 0) {
    fftSetup_ = dsp::DftSetup::create(static_cast<std::size_t>(nFFT_), dsp::DftDirection::forward);
  }
  const auto n = static_cast<std::size_t>(std::max(nFFT_, 0));
  realIn_.assign(n, 0.0f);
  imagIn_.assign(n, 0.0f);
  realOut_.assign(n, 0.0f);
  imagOut_.assign(n, 0.0f);
  powerBlock_.assign(static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(bins), 0.0f);
  melBlock_.assign(static_cast<std::size_t>(blockFrames) * static_cast<std::size_t>(nMels_), 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

// Gives re² + im² per bin, without scaling by nFFT. The squares of the imaginary part are written
// over imagOut, so the spectrum is gone after the call.
void AudioMelSpectrogram::powerSpectrum(const float* frame, float* power, float* realIn, float* imagIn, float* realOut,
                                        float* imagOut) const {
  const int bins = nFFT_ / 2 + 1;
  if (!fftSetup_) {
    std::fill(power, power + bins, 0.0f);
    return;
  }
  dsp::copy(frame, realIn, static_cast<std::size_t>(nFFT_));
  dsp::clear(imagIn, static_cast<std::size_t>(nFFT_));
  fftSetup_->execute(realIn, imagIn, realOut, imagOut);
  dsp::square(realOut, power, static_cast<std::size_t>(bins));
  dsp::square(imagOut, imagOut, static_cast<std::size_t>(bins));
  dsp::add(power, imagOut, power, static_cast<std::size_t>(bins));
}

// With nFFT 512 and a window of 400 the offset is 56: the windowed samples fill 56 to 455 and
// zeros the rest. A start near or past the end of the signal shortens the run, down to nothing,
// and the last clear covers the gap, so nothing from an earlier frame stays in the scratch. The
// window must not be longer than nFFT, or the offset turns negative.
void AudioMelSpectrogram::windowFrame(const float* signal, long length, long start, float* frame) const {
  const long offset = (nFFT_ - winLength_) / 2;
  const long n = std::max<long>(std::min<long>(length - start, winLength_), 0);
  dsp::clear(frame, static_cast<std::size_t>(offset));
  if (n > 0) dsp::multiply(signal + start, hannWindow_.data(), frame + offset, static_cast<std::size_t>(n));
  dsp::clear(frame + offset + n, static_cast<std::size_t>(nFFT_ - offset - n));
}

// For frames a and b packed as z = a + ib, the spectrum of a is (Z[k] + conj Z[N − k]) / 2 and
// that of b is (Z[k] − conj Z[N − k]) / 2i. The two loops below take these real and imaginary
// parts and add their squares.
void AudioMelSpectrogram::splitPowerSpectra(float* first, float* second) {
  const int n = nFFT_;
  const int bins = n / 2 + 1;
  const float* zr = realOut_.data();
  const float* zi = imagOut_.data();
  // Bin N − k beside bin k, so that the loop below runs straight (and in vectors).
  float* mr = realIn_.data();
  float* mi = imagIn_.data();
  // Bin 0 is its own mirror, since index N wraps round to 0. Reading zr[n] would run past the end
  // of the array, so the loop starts at 1.
  mr[0] = zr[0];
  mi[0] = zi[0];
  for (int k = 1; k < bins; ++k) {
    mr[k] = zr[n - k];
    mi[k] = zi[n - k];
  }
  for (int k = 0; k < bins; ++k) {
    const float ar = 0.5f * (zr[k] + mr[k]);
    const float ai = 0.5f * (zi[k] - mi[k]);
    first[k] = ar * ar + ai * ai;
  }
  if (second == nullptr) return;
  for (int k = 0; k < bins; ++k) {
    const float br = 0.5f * (zi[k] + mi[k]);
    const float bi = 0.5f * (mr[k] - zr[k]);
    second[k] = br * br + bi * bi;
  }
}

// An energy of zero gives log(logFloor) in both modes. The additive floor shifts every energy a
// little; the clamped one leaves those above the floor as they are.
void AudioMelSpectrogram::logInPlace(float* energies, std::size_t count) const {
  if (logFloorMode_ == LogFloorMode::additive) {
    dsp::addScalar(energies, logFloor_, energies, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) energies[i] = std::max(energies[i], logFloor_);
  }
  dsp::log(energies, energies, count);
}

float AudioMelSpectrogram::logOf(float energy) const {
  if (logFloorMode_ == LogFloorMode::additive) return std::log(energy + logFloor_);
  return energy <= logFloor_ ? std::log(logFloor_) : std::log(energy);
}

AudioMelSpectrogram::NestedResult AudioMelSpectrogram::compute(const std::vector<float>& audio) const {
  NestedResult result;
  const long count = static_cast<long>(audio.size());
  // Division truncates towards zero, so audio slightly shorter than the window still gives a
  // frame: with window 400 and hop 160, 300 samples give −100 / 160 + 1 = 1 and 200 samples give
  // −1 + 1 = 0.
  const long frames = (count - winLength_) / hopLength_ + 1;
  if (frames <= 0) return result;
  const int bins = nFFT_ / 2 + 1;
  const auto n = static_cast<std::size_t>(nFFT_);
  result.mel.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(nMels_),
                                                       std::vector<float>(static_cast<std::size_t>(frames))));
  for (long t = 0; t < frames; ++t) {
    std::vector<float> frame(n, 0.0f), realIn(n), imagIn(n), realOut(n), imagOut(n);
    std::vector<float> power(static_cast<std::size_t>(bins));
    const long start = t * hopLength_;
    // The window sits at the start of the frame here, not centred as in windowFrame. Places past
    // the window or the end of the audio keep the zero they were made with.
    for (long j = 0; j < winLength_ && start + j < count && j < nFFT_; ++j) {
      frame[static_cast<std::size_t>(j)] =
          audio[static_cast<std::size_t>(start + j)] * hannWindow_[static_cast<std::size_t>(j)];
    }
    powerSpectrum(frame.data(), power.data(), realIn.data(), imagIn.data(), realOut.data(), imagOut.data());
    for (int m = 0; m < nMels_; ++m) {
      const float energy = dsp::dotProduct(melFilterbank_[static_cast<std::size_t>(m)].data(), power.data(),
                                           static_cast<std::size_t>(bins));
      result.mel[0][static_cast<std::size_t>(m)][static_cast<std::size_t>(t)] = logOf(energy);
    }
  }
  result.melLength = static_cast<int>(frames);
  return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
  return computeFlatLayout(audio, lastAudioSample, PaddingMode::center, std::nullopt, false);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
  return computeFlatLayout(audio, lastAudioSample, paddingMode, expectedFrameCount, true);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatLayout(std::span<const float> audio,
                                                                       float lastAudioSample, PaddingMode paddingMode,
                                                                       std::optional<int> expectedFrameCount,
                                                                       bool frameMajor) {
  const long count = static_cast<long>(audio.size());
  const long pad = paddingMode == PaddingMode::center ? nFFT_ / 2 : 0;
  const long padded = count + 2 * pad;
  // For 16000 samples with nFFT 512, window 400 and hop 160, centre padding gives (16512 − 400) /
  // 160 + 1 = 101 frames and prePadded gives (16000 − 512) / 160 + 1 = 97.
  long frames = paddingMode == PaddingMode::center ? (padded - winLength_) / hopLength_ + 1
                                                   : std::max((count - nFFT_) / hopLength_ + 1, 0L);
  // The caller's count replaces the computed one. Frames that start past the end of the signal are
  // windowed to zeros.
  if (expectedFrameCount) frames = *expectedFrameCount;
  if (frames <= 0 || count == 0) {
    // Reports no computed frames, but still one frame of zeros, so mel holds nMels values.
    return FlatResult{std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};
  }
  // Rounds up to a multiple of padTo: 101 frames with padTo 8 become 104. The added frames stay 0,
  // not the log of the floor.
  const long numFrames = (frames + padTo_ - 1) / padTo_ * padTo_;

  // Only the padding needs its value: every other sample is written below.
  signal_.resize(static_cast<std::size_t>(padded));
  // signal_ keeps its contents between calls, so the padding has to be written again each time.
  std::fill_n(signal_.begin(), pad, padValue_);
  std::fill_n(signal_.end() - pad, pad, padValue_);
  float* signal = signal_.data() + pad;
  // lastAudioSample stands in for the sample before audio[0], so pre-emphasis can run on across
  // audio passed in consecutive pieces.
  signal[0] = audio[0] - preemph_ * lastAudioSample;
  if (count > 1) {
    if (preemph_ != 0) {
      // Each sample less preemph times the one before it, both taken from the raw audio and not
      // from results already written.
      dsp::multiplyAdd(audio.data(), -preemph_, audio.data() + 1, signal + 1, static_cast<std::size_t>(count - 1));
    } else {
      dsp::copy(audio.data() + 1, signal + 1, static_cast<std::size_t>(count - 1));
    }
  }

  FlatResult result;
  result.mel.assign(static_cast<std::size_t>(numFrames) * static_cast<std::size_t>(nMels_), 0.0f);
  result.melLength = static_cast<int>(frames);
  result.numFrames = static_cast<int>(numFrames);

  const int bins = nFFT_ / 2 + 1;
  const long offset = (nFFT_ - winLength_) / 2;
  for (long block = 0; block < frames; block += blockFrames) {
    const long inBlock = std::min<long>(blockFrames, frames - block);
    if (fftSetup_) {
      // Two real frames per complex transform: one as the real part, the next as
      // the imaginary part; their spectra separate by conjugate symmetry.
      for (long b = 0; b < inBlock; b += 2) {
        // The start is moved by the same offset at which windowFrame places the window, so frame t
        // stays aligned with signal positions from t × hop onwards.
        windowFrame(signal_.data(), padded, (block + b) * hopLength_ + offset, realIn_.data());
        if (b + 1 < inBlock) {
          windowFrame(signal_.data(), padded, (block + b + 1) * hopLength_ + offset, imagIn_.data());
        } else {
          // Blocks hold an even 64 frames, so only the last block can have an unpaired frame. It
          // is transformed with a zero imaginary part.
          dsp::clear(imagIn_.data(), imagIn_.size());
        }
        fftSetup_->execute(realIn_.data(), imagIn_.data(), realOut_.data(), imagOut_.data());
        float* first = powerBlock_.data() + b * bins;
        float* second = b + 1 < inBlock ? first + bins : nullptr;
        splitPowerSpectra(first, second);
      }
    } else {
      dsp::clear(powerBlock_.data(), static_cast<std::size_t>(inBlock) * static_cast<std::size_t>(bins));
    }
    // One product for both layouts, E (frames × mels) = P (frames × bins) · Fᵀ, so that
    // they agree bit for bit whatever kernel the BLAS picks.
    float* rows = frameMajor ? result.mel.data() + block * nMels_ : melBlock_.data();
    dsp::sgemm(false, true, static_cast<int>(inBlock), nMels_, bins, 1.0f, powerBlock_.data(), bins,
               melFilterbankFlat_.data(), bins, 0.0f, rows, nMels_);
    // Only computed frames go through the log; the frames added by padTo are never touched.
    logInPlace(rows, static_cast<std::size_t>(inBlock * nMels_));
    if (!frameMajor) {
      // Mel-major output: the block's rows become columns block ... of each mel row.
      for (long f = 0; f < inBlock; ++f) {
        for (int m = 0; m < nMels_; ++m) {
          // The stride is numFrames, with the padding counted, and not melLength.
          result.mel[static_cast<std::size_t>(m * numFrames + block + f)] = rows[f * nMels_ + m];
        }
      }
    }
  }
  return result;
}

}  // namespace corvane
