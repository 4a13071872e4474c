/*
 * Turns audio samples into normalized log band energies. The constructor checks the sizes and
 * prepares the transform, the window and the filter bank once; compute only reads them and keeps
 * its work buffers local. Each call pads the signal, takes a windowed power spectrum per hop,
 * multiplies all spectra by the filter bank in one product, and then applies the logarithm and the
 * normalization.
 */
#include "Corvane/TTS/StyleTTS2/Pipeline/StyleTTS2MelExtractor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/dsp/Dft.hpp"
#include "platform/dsp/MatrixMultiply.hpp"
#include "platform/dsp/VectorOps.hpp"

namespace corvane {

namespace {

// 2π as the single-precision constant the window is defined with: one step below the float
// nearest to 2π.
constexpr float twoPi = 6.283185f;

// These two are inverses, and the filter edges need both: they are spaced evenly in mel and then
// converted back to hertz.
float hzToMel(float hz) { return 2595.0f * std::log10(1.0f + hz / 700.0f); }
float melToHz(float mel) { return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f); }

// Mirror padding without repeating the edge sample; indices that run past a short signal
// are clamped into it.
std::vector<float> reflectPadded(std::span<const float> audio, std::size_t padding) {
  // With padding 2, {1, 2, 3, 4} becomes {3, 2, 1, 2, 3, 4, 3, 2}. Empty audio returns zeros
  // before n - 1 could wrap around.
  const std::size_t n = audio.size();
  if (padding == 0) return {audio.begin(), audio.end()};
  std::vector<float> padded(n + 2 * padding, 0.0f);
  if (n == 0) return padded;
  std::copy(audio.begin(), audio.end(), padded.begin() + static_cast<std::ptrdiff_t>(padding));
  for (std::size_t j = 0; j < padding; ++j) {
    padded[j] = audio[std::min(padding - j, n - 1)];
    // Signed, because the index drops below zero when the padding is longer than the signal; it is
    // then clamped to sample 0.
    const std::ptrdiff_t mirrored = static_cast<std::ptrdiff_t>(n) - 2 - static_cast<std::ptrdiff_t>(j);
    padded[padding + n + j] = audio[static_cast<std::size_t>(std::max<std::ptrdiff_t>(mirrored, 0))];
  }
  return padded;
}

}  // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT),
      winLength_(winLength),
      hopLength_(hopLength),
      nMels_(nMels),
      mean_(mean),
      std_(std),
      logEps_(logEpsilon),
      nFreqBins_(nFFT / 2 + 1) {
  if (nFFT < 4 || !std::has_single_bit(static_cast<unsigned>(nFFT)))
    throw std::invalid_argument("StyleTTS2 mel extractor: no transform of " + std::to_string(nFFT) + " points");
  if (winLength < 1 || winLength > nFFT || hopLength < 1 || nMels < 1)
    throw std::invalid_argument("StyleTTS2 mel extractor: window " + std::to_string(winLength) + ", hop " +
                                std::to_string(hopLength) + " and " + std::to_string(nMels) +
                                " bands do not fit a transform of " + std::to_string(nFFT));
  // The transform is created from the base-2 logarithm of its size, 11 for 2048 points. Counting
  // trailing zeros gives that only for a power of two, which the first check ensures.
  fft_ = platform::dsp::RealFft::create(static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(nFFT))));
  if (!fft_) throw std::invalid_argument("StyleTTS2 mel extractor: the transform could not be set up");

  window_.assign(static_cast<std::size_t>(nFFT), 0.0f);
  // Centres the window, leaving zeros on both sides: 1200 samples in 2048 points start at index
  // 424 and end at 1623.
  const std::size_t offset = static_cast<std::size_t>((nFFT - winLength) / 2);
  // Dividing by winLength and not winLength - 1 makes the window periodic: it starts at 0, and for
  // 1200 samples peaks at i = 600.
  for (int i = 0; i < winLength; ++i)
    window_[offset + static_cast<std::size_t>(i)] =
        (1.0f - std::cos((static_cast<float>(i) * twoPi) / static_cast<float>(winLength))) * 0.5f;

  const float sampleRate = static_cast<float>(filterSampleRate);
  const float binWidth = sampleRate / static_cast<float>(nFFT);
  const float melMin = hzToMel(0.0f), melMax = hzToMel(sampleRate * 0.5f);
  // Each triangular band needs a lower edge, a centre and an upper edge, so 80 bands take 82
  // points. Neighbouring bands share edges, each rising from the centre of the one before.
  std::vector<float> edges(static_cast<std::size_t>(nMels) + 2);
  for (std::size_t i = 0; i < edges.size(); ++i)
    edges[i] = melToHz(melMin + (melMax - melMin) * (static_cast<float>(i) / static_cast<float>(nMels + 1)));
  const auto bins = static_cast<std::size_t>(nFreqBins_);
  melFilterbank_.assign(static_cast<std::size_t>(nMels) * bins, 0.0f);
  for (std::size_t band = 0; band < static_cast<std::size_t>(nMels); ++band) {
    const float lower = edges[band], centre = edges[band + 1], upper = edges[band + 2];
    for (std::size_t bin = 0; bin < bins; ++bin) {
      const float frequency = static_cast<float>(bin) * binWidth;
      float weight = 0.0f;
      if (frequency >= lower && frequency <= upper) {
        // The width tests avoid dividing by zero where rounding makes two edges equal; the weight
        // is then 0.
        if (frequency <= centre)
          weight = centre - lower > 0 ? (frequency - lower) / (centre - lower) : 0.0f;
        else
          weight = upper - centre > 0 ? (upper - frequency) / (upper - centre) : 0.0f;
      }
      melFilterbank_[band * bins + bin] = std::max(weight, 0.0f);
    }
  }
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
  const auto n = static_cast<std::size_t>(nFFT_);
  const std::vector<float> padded = reflectPadded(audio, n / 2);
  if (padded.size() < n) return {};
  // Frames start every hop and must fit whole in the padded signal. For 24000 samples, 2048 points
  // and hop 300, the padded length is 26048, which gives 24000 / 300 + 1 = 81 frames.
  const std::size_t frames = (padded.size() - n) / static_cast<std::size_t>(hopLength_) + 1;
  const auto bins = static_cast<std::size_t>(nFreqBins_);

  // One power spectrum per frame (frames × bins). The packed real transform returns twice
  // the DFT, hence the quarter.
  std::vector<float> power(frames * bins);
  std::vector<float> windowed(n), real(n / 2), imag(n / 2);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    platform::dsp::multiply(padded.data() + frame * static_cast<std::size_t>(hopLength_), window_.data(),
                            windowed.data(), n);
    // Even samples go to the real half and odd ones to the imaginary half, the input layout of the
    // packed real transform.
    platform::dsp::interleavedToSplit(windowed.data(), real.data(), imag.data(), n / 2);
    fft_->forward(real.data(), imag.data());
    float* row = power.data() + frame * bins;
    // The first and last bins of a real signal's spectrum have no imaginary part, so the packed
    // format stores the last in imag[0]. The two are unpacked here, and the loop below must leave
    // index 0 out.
    row[0] = 0.25f * real[0] * real[0];
    row[n / 2] = 0.25f * imag[0] * imag[0];
    for (std::size_t k = 1; k < n / 2; ++k) row[k] = 0.25f * (real[k] * real[k] + imag[k] * imag[k]);
  }

  // Band energies for every frame at once, band-major: filter bank · powerᵀ.
  Result result{std::vector<float>(static_cast<std::size_t>(nMels_) * frames), static_cast<int>(frames)};
  platform::dsp::sgemm(false, true, nMels_, static_cast<int>(frames), nFreqBins_, 1.0f, melFilterbank_.data(),
                       nFreqBins_, power.data(), nFreqBins_, 0.0f, result.mel.data(), static_cast<int>(frames));
  // The added epsilon keeps the logarithm finite for silent frames, where the band energy is 0.
  for (float& value : result.mel) value = (std::log(logEps_ + value) - mean_) / std_;
  return result;
}

}  // namespace corvane
