#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform::dsp {
class RealFft;
}

namespace corvane {

// The log-mel spectrogram of a StyleTTS2 reference recording: a 2048-point transform of a
// 1200-sample periodic Hann window centred in it, hop 300, reflect padding of half a
// transform on each side, power spectrum, an 80-band HTK filter bank without area
// normalization laid out for 16 kHz (and applied to the 24 kHz spectrum as it is), then
// (ln(eps + energy) − mean) / std. Immutable; `compute` may run on any thread.
class StyleTTS2MelExtractor {
 public:
  struct Result {
    std::vector<float> mel;  // nMels × frames, band-major
    int frames = 0;
  };

  // Throws std::invalid_argument when `nFFT` is not a power of two of at least 4 points
  // (the transform cannot be set up), when the window is longer than the transform, or for
  // a hop or band count below 1.
  StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                        float logEpsilon);
  ~StyleTTS2MelExtractor();
  StyleTTS2MelExtractor(const StyleTTS2MelExtractor&) = delete;
  StyleTTS2MelExtractor& operator=(const StyleTTS2MelExtractor&) = delete;

  // n / hop + 1 frames for n samples (one for none).
  Result compute(std::span<const float> audio) const;

  int nFFT() const { return nFFT_; }
  int nFreqBins() const { return nFreqBins_; }
  int nMels() const { return nMels_; }
  std::span<const float> window() const { return window_; }
  // nMels × nFreqBins, row-major by band.
  std::span<const float> melFilterbankFlat() const { return melFilterbank_; }

 private:
  int nFFT_, winLength_, hopLength_, nMels_;
  float mean_, std_, logEps_;
  int nFreqBins_;
  std::vector<float> window_;
  std::vector<float> melFilterbank_;
  std::unique_ptr<platform::dsp::RealFft> fft_;
};

}  // namespace corvane
